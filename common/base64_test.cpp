#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/base64codec.h"
#include "common/home_fixture.h"
#include "common/memory.h"

namespace
{
using namespace std::string_literals;

struct Vector {
    const char *plain, *encoded;
};

TEST(Base64, KnownVectorsBothWays)
{
    const Vector vectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (const Vector &v : vectors) {
        testing::internal::CaptureStdout();
        char *text = zmBase64Encode(reinterpret_cast<const unsigned char *>(v.plain),
                                    static_cast<int>(strlen(v.plain)));
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, v.encoded);
        EXPECT_EQ(printed, "Len: " + std::to_string(strlen(v.encoded)) + "\n");
        int n = -1;
        unsigned char *back = zmBase64Decode(v.encoded, static_cast<int>(strlen(v.encoded)), &n);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(reinterpret_cast<char *>(back), v.plain);
        EXPECT_EQ(n, static_cast<int>(strlen(v.plain)));
        zmFreeMemory(text);
        zmFreeMemory(back);
    }
}

TEST(Base64, BinaryRoundTripStaysOnOneLine)
{
    std::mt19937 rng(7);
    std::string data(5000, '\0');
    for (char &c : data)
        c = static_cast<char>(rng());
    testing::internal::CaptureStdout();
    char *text =
        zmBase64Encode(reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(text, nullptr);
    std::string t(text);
    EXPECT_EQ(t.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(t.find('\n'), std::string::npos);
    int n = 0;
    unsigned char *back = zmBase64Decode(text, static_cast<int>(t.size()), &n);
    ASSERT_EQ(n, static_cast<int>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), n), data);
    zmFreeMemory(text);
    zmFreeMemory(back);
}

TEST(Base64, GarbageDecodesToNothingHarmful)
{
    for (const char *text : {"@@@@", "Zm9", "====", "Zm9v\nYmFy"}) {
        int n = -1;
        unsigned char *out = zmBase64Decode(text, static_cast<int>(strlen(text)), &n);
        ASSERT_NE(out, nullptr) << text;
        EXPECT_LE(n, 6);
        EXPECT_EQ(out[strlen(text)], 0); // the buffer stays terminated
        zmFreeMemory(out);
    }
    EXPECT_EQ(zmBase64Decode(nullptr, 4), nullptr);
}

// The bytes of zmBase64Decode's buffer; it stays terminated after them.
std::string runtimeDecode(const std::string &text)
{
    int n = -1;
    unsigned char *out = zmBase64Decode(text.data(), static_cast<int>(text.size()), &n);
    EXPECT_NE(out, nullptr);
    if (!out)
        return "<null>";
    EXPECT_EQ(out[text.size()], 0);
    std::string bytes(reinterpret_cast<char *>(out), static_cast<size_t>(n));
    zmFreeMemory(out);
    return bytes;
}

std::string tunnelDecode(const std::string &text)
{
    std::vector<char> out;
    EXPECT_TRUE(Base64().decode(text, &out, 4095));
    return std::string(out.begin(), out.end());
}

std::string someBytes(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>((i * 7 + 3) % 256);
    return out;
}

std::string oneLine(const std::string &bytes)
{
    return Base64().encode(bytes.data(), bytes.size(), false);
}

// The runtime library's decoder and the tunnel's read a broken text each in
// its own way, and their callers have always had these results.
TEST(Base64Decoders, EachKeepsItsResultsOnBrokenTexts)
{
    struct Case {
        std::string text, runtime, tunnel;
    } cases[] = {
        {"", "", ""},
        {"Zm9vYmFy", "foobar", "foobar"},
        // padding
        {"Zm9vYg==", "foob", "foob"},
        {"Zm9vYmE=", "fooba", "fooba"},
        {"Zm9vYg", "foo", "foo"},
        {"Zm9vY", "foo", "foo"},
        {"Zg=x",
         "f\0"
         "1"s,
         "f"},
        {"Zm8=Zm8=", "fo\0fo"s, "fofo"},
        {"====", "\0"s, "\0"s},
        {"Zm9vYg=\n", "", "foob"},
        // CR and LF
        {"Zm9v\r\nYmFy", "", "foobar"},
        {"\r\nZm9v", "", "foo"},
        {"Zm9vYmFy\r\n", "foobar", "foobar"},
        {"Zm9vYmFy\r\n\r\n", "foobar", "foobar"},
        {"Zm9\nvYmFy", "", "fo@\xBD\x89\x85"},
        {Base64().encode(someBytes(100).data(), 100, true), "", someBytes(100)},
        // spaces, tabs and dashes
        {"    Zm9v", "foo", "\0\0\0foo"s},
        {" Zm9vYmFy", "", "\x01\x99\xBD\xBD\x89\x85"},
        {"Zm8=    ", "fo\0"s, "fo\0\0\0"s},
        {"Zm9vYmFy----", "foobar", "foobar\0\0\0"s},
        {"Zm9vYmE=\t", "fooba", "fooba"},
        // outside the alphabet
        {"Zm9v@@@@", "", "foo\0\0\0"s},
        {"@@@@", "", "\0\0\0"s},
        {"Zm9v\xFF\xFF\xFF\xFF", "", "foo\0\0\0"s},
        {"Zm9v.A==", "", "foo\0"s},
        // embedded NUL
        {"Zm9v\0\0\0\0YmFy"s, "", "foo\0\0\0bar"s},
        {"Zm\0v"s, "", "f`/"},
        // one line over 1024 characters: the runtime library's decoder reads
        // it in pieces of 1024 and stops at the first broken piece
        {oneLine(someBytes(1500)), someBytes(1500), someBytes(1500)},
        {oneLine(someBytes(768)) + "\r\nZm9v", someBytes(768), someBytes(768) + "foo"},
        {oneLine(someBytes(765)) + "\r\n\r\nZm9v", someBytes(765) + "foo", someBytes(765) + "foo"},
        {oneLine(someBytes(767)) + "Zm9v", someBytes(767) + "foo", someBytes(767) + "foo"},
        {"@@@@" + oneLine(someBytes(765)) + "Zm9v", "", "\0\0\0"s + someBytes(765) + "foo"},
        {oneLine(someBytes(1200)) + "@", someBytes(1200), someBytes(1200)},
        {oneLine(someBytes(1200)) + "@@@@", someBytes(768), someBytes(1200) + "\0\0\0"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)) + " of " + std::to_string(c.text.size()));
        EXPECT_EQ(runtimeDecode(c.text), c.runtime);
        EXPECT_EQ(tunnelDecode(c.text), c.tunnel);
    }
}

class Base64File : public ZmHomeTest
{
};

TEST_F(Base64File, LinesOfSeventyTwoWithCrLf)
{
    struct {
        size_t bytes;
        std::vector<size_t> lines; // characters a line, before its CR LF
        std::string tail;          // end of the last line
    } cases[] = {
        {54, {72}, ""}, {55, {72, 4}, "=="}, {56, {72, 4}, "="}, {0, {}, ""}, {110, {72, 72, 4}, "="}};
    for (auto &c : cases) {
        std::string data(c.bytes, '\0');
        for (size_t i = 0; i < c.bytes; i++)
            data[i] = static_cast<char>(i * 13);
        ASSERT_TRUE(write("in.bin", data));
        ASSERT_EQ(zmBase64EncodeFile(path("in.bin").c_str(), path("out.txt").c_str()), 1);
        std::string out = read("out.txt"), joined;
        std::vector<size_t> lines;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(end - at);
            joined += out.substr(at, end - at);
            at = end + 2;
        }
        EXPECT_EQ(lines, c.lines) << c.bytes;
        if (!c.tail.empty()) {
            EXPECT_EQ(joined.substr(joined.size() - c.tail.size()), c.tail);
        }
        EXPECT_NE(joined.substr(joined.size() >= 3 ? joined.size() - 3 : 0), "===");
        int n = 0;
        unsigned char *back = zmBase64Decode(joined.c_str(), static_cast<int>(joined.size()), &n);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), n), data);
        zmFreeMemory(back);
    }
}

TEST_F(Base64File, ReportsFilesItCannotOpen)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmBase64EncodeFile(path("missing").c_str(), path("out.txt").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open in file.\n");
    ASSERT_TRUE(write("in.bin", "abc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmBase64EncodeFile(path("in.bin").c_str(), path("no/such/out.txt").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open out file.\n");
}

} // namespace
