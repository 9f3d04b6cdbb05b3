#include "common/base64codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/crc32.h"

namespace
{
// The test bytes of the tunnel's tests: every value, in a fixed order.
std::vector<char> testBytes(size_t n)
{
    std::vector<char> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>((i * 7 + 3) % 256);
    return out;
}

TEST(TunnelBase64, DecodesGroupByGroupAsTheTunnelWritesThem)
{
    struct Case {
        const char *text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TQ=x", "M"},                  // a third "=" makes one byte whatever follows
        {"\r\nTWFu\nTWFu", "ManMan"},   // line ends before groups are skipped
        {"TWFuTW", "Man"},              // an incomplete last group is ignored
        {"@@@@", std::string(3, '\0')}, // outside the alphabet counts as 0
        {"", ""},
    };
    Base64 codec;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> out;
        ASSERT_TRUE(codec.decode(c.text, &out, 4095));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
    // Past the limit: false, with the groups that fitted.
    std::vector<char> out = {'x'};
    EXPECT_FALSE(codec.decode("TWFuTWFu", &out, 5));
    EXPECT_EQ(std::string(out.begin(), out.end()), "Man");
}

TEST(TunnelBase64, EncodedLinesBreakEvery76Characters)
{
    Base64 codec;
    auto bytes = testBytes(4095);
    std::string text = codec.encode(bytes.data(), bytes.size(), true);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 71);
    EXPECT_EQ(text.size() - 71, 5460u);
    EXPECT_EQ(text[76], '\n');
    EXPECT_NE(text.back(), '\n');
    std::vector<char> back;
    ASSERT_TRUE(codec.decode(text, &back, 4095));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(codec.encode("ab", 2, true), "YWI=");
}

// Today's bytes of the tunnel's encoder, line breaks and padding included, by
// length and CRC-32 of the text.
TEST(TunnelBase64, EncodesTheBytesItAlwaysHas)
{
    const struct {
        size_t bytes, chars;
        uint32_t crc;
    } cases[] = {
        {0, 0, 0x0u},          {1, 4, 0x61D29A3Eu},   {2, 4, 0xE95FA5E8u},       {56, 76, 0xEF3A1CABu},
        {57, 76, 0xFA0E3F83u}, {58, 81, 0xA56E403Cu}, {4095, 5531, 0xCAF7956Du},
    };
    Base64 codec;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        auto bytes = testBytes(c.bytes);
        std::string text = codec.encode(bytes.data(), bytes.size(), true);
        EXPECT_EQ(text.size(), c.chars);
        EXPECT_EQ(zmCrc32Update(0, text.data(), text.size()), c.crc);
        // Onto the end of a buffer, the same text after what it held.
        std::string buffer = "sessid&m&0&57&";
        codec.encode(bytes.data(), bytes.size(), true, &buffer);
        EXPECT_EQ(buffer, "sessid&m&0&57&" + text);
    }
    EXPECT_EQ(codec.encode("\xff\xfe\x00", 3, true), "//4A");
}

} // namespace
