#include "common/refused.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"

namespace
{
class Refused : public ZmHomeTest
{
};

TEST_F(Refused, TheSameBytesStayRefusedAChangedPackageNot)
{
    const std::string pkg = path("tmp/install/agent-OS.zip");
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "first bytes"));
    uint32_t crc = 0;
    EXPECT_EQ(zmPackageIsRefused(pkg), 0);
    EXPECT_EQ(zmPackageRefusedCrc(pkg, &crc), 0);

    ASSERT_EQ(zmPackageRefuse(pkg, "refused: too large"), 1);
    EXPECT_EQ(zmPackageIsRefused(pkg), 1);
    ASSERT_EQ(zmPackageRefusedCrc(pkg, &crc), 1);
    EXPECT_EQ(crc, zmFileCrc32(pkg.c_str()));
    EXPECT_NE(read("tmp/install/agent-OS.zip.refused").find("refused: too large"), std::string::npos);

    // Deleted and delivered again: still the refused bytes; changed: tried.
    zmFileDelete(pkg.c_str());
    EXPECT_EQ(zmPackageIsRefused(pkg), 0);
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "first bytes"));
    EXPECT_EQ(zmPackageIsRefused(pkg), 1);
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "second bytes"));
    EXPECT_EQ(zmPackageIsRefused(pkg), 0);
    EXPECT_EQ(zmPackageRefuse(path("tmp/install/missing.zip"), "x"), 0);
}
} // namespace
