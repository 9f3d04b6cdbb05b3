#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/home_fixture.h"
#include "common/memory.h"

namespace
{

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
