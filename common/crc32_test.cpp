#include "common/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <zlib.h>

#include "common/home_fixture.h"
#include "common/memory.h"

namespace
{

TEST(Crc32, MatchesTheStandardAndZlib)
{
    zmCrc32TableInit();
    EXPECT_EQ(zmStringCrc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(zmStringCrc32(""), 0u);
    EXPECT_EQ(zmStringCrc32(nullptr), 0u);
    std::mt19937 rng(42);
    for (size_t len : {1u, 3u, 255u, 256u, 4095u, 4096u, 4097u, 100000u}) {
        std::string data(len, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        auto *bytes = reinterpret_cast<const Bytef *>(data.data());
        EXPECT_EQ(zmCrc32Update(0, data.data(), len), crc32(0, bytes, static_cast<uInt>(len))) << len;
        // Continued in two pieces as zlib continues it.
        uint32_t half = zmCrc32Update(0, data.data(), len / 2);
        EXPECT_EQ(zmCrc32Update(half, data.data() + len / 2, len - len / 2),
                  crc32(0, bytes, static_cast<uInt>(len)));
    }
}

class Crc32File : public ZmHomeTest
{
};

TEST_F(Crc32File, FilesMatchZlibAndMissingFilesAreNoCrc)
{
    std::string data;
    for (int i = 0; i < 10000; i++)
        data += static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(write("f.bin", data));
    ASSERT_TRUE(write("empty", ""));
    EXPECT_EQ(zmFileCrc32(path("f.bin").c_str()),
              crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
    EXPECT_EQ(zmFileCrc32(path("empty").c_str()), 0u);
    EXPECT_TRUE(sleeps.empty());

    EXPECT_EQ(zmFileCrc32(path("missing").c_str()), 0xFFFFFFFFu);
    EXPECT_TRUE(sleeps.empty()); // a file that is not there is not waited for
    sleeps.clear();
    EXPECT_EQ(zmFileCrc32(nullptr), 0xFFFFFFFFu);
    EXPECT_TRUE(sleeps.empty()); // no name: no open to retry
    uint32_t crc = 0;
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmFileCrc32Ex(path("missing").c_str(), &crc, err), 0);
    EXPECT_NE(std::string(err).find("errno=2"), std::string::npos);
    EXPECT_EQ(zmFileCrc32Ex(path("f.bin").c_str(), &crc, err), 1);
    EXPECT_EQ(crc, zmFileCrc32(path("f.bin").c_str()));
}

} // namespace
