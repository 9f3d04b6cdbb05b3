#include "common/refused.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"

namespace
{
class Refused : public ZmHomeTest
{
protected:
    // The package's bytes as a pass reads them before its unpack.
    zmPackageBytes bytesOf(const char *rel) const { return zmPackageBytesOf(path(rel)); }
};

TEST_F(Refused, TheSameBytesStayRefusedAChangedPackageNot)
{
    const std::string pkg = path("tmp/install/agent-OS.zip");
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "first bytes"));
    uint32_t crc = 0;
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/agent-OS.zip")), 0);
    EXPECT_EQ(zmPackageRefusedCrc(pkg, &crc), 0);

    ASSERT_EQ(zmPackageRefuse(bytesOf("tmp/install/agent-OS.zip"), "refused: too large"), 1);
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/agent-OS.zip")), 1);
    ASSERT_EQ(zmPackageRefusedCrc(pkg, &crc), 1);
    EXPECT_EQ(crc, zmFileCrc32(pkg.c_str()));
    EXPECT_NE(read("tmp/install/agent-OS.zip.refused").find("refused: too large"), std::string::npos);

    // Deleted and delivered again: still the refused bytes; changed: tried.
    zmFileDelete(pkg.c_str());
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/agent-OS.zip")), 0);
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "first bytes"));
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/agent-OS.zip")), 1);
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", "second bytes"));
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/agent-OS.zip")), 0);
    EXPECT_EQ(zmPackageRefuse(bytesOf("tmp/install/missing.zip"), "x"), 0);
    EXPECT_FALSE(zmPathExists(path("tmp/install/missing.zip.refused").c_str()));
}

// The refusal names the bytes read before the unpack, whatever the package
// holds by the time it is recorded: a package finished meanwhile is tried.
TEST_F(Refused, TheRefusalNamesTheBytesThatWereTried)
{
    ASSERT_TRUE(write("tmp/install/C1.zip", "PK half"));
    const zmPackageBytes tried = bytesOf("tmp/install/C1.zip");
    ASSERT_TRUE(write("tmp/install/C1.zip", "PK half and the rest"));
    ASSERT_EQ(zmPackageRefuse(tried, "cannot open archive"), 1);
    uint32_t crc = 0;
    ASSERT_EQ(zmPackageRefusedCrc(path("tmp/install/C1.zip"), &crc), 1);
    EXPECT_EQ(crc, zmStringCrc32("PK half"));
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/C1.zip")), 0);
    ASSERT_TRUE(write("tmp/install/C1.zip", "PK half"));
    EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/C1.zip")), 1);
}

// A refusal for want of room holds while that room is missing: a package
// needs more than any disk holds, or a byte.
TEST_F(Refused, ARefusalForWantOfRoomHoldsOnlyWhileTheRoomIsMissing)
{
    const std::string pkg = path("tmp/install/C1.zip");
    const std::string stage = path("tmp/install/stage");
    ASSERT_TRUE(write("tmp/install/C1.zip", "bytes"));
    struct Case {
        const char *what;
        std::string why;
        ZmUnzipRoom room;
        int refused;
    } cases[] = {
        {"no disk holds it", "refused: no room", {UINT64_MAX / 2, stage}, 1},
        {"the room is there", "refused: no room", {1, stage}, 0},
        {"for what it is", "refused: too large", {}, 1},
        {"a reason that begins with numbers", "12 34 " + stage, {}, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(zmPackageRefuse(bytesOf("tmp/install/C1.zip"), c.why, c.room), 1) << c.what;
        uint32_t crc = 0;
        EXPECT_EQ(zmPackageIsRefused(bytesOf("tmp/install/C1.zip")), c.refused) << c.what;
        EXPECT_EQ(zmPackageRefusedCrc(pkg, &crc), c.refused) << c.what;
    }
    // The CRC-32 still opens the record.
    zmPackageRefuse(bytesOf("tmp/install/C1.zip"), "refused: no room", {1, stage});
    EXPECT_EQ(read("tmp/install/C1.zip.refused"),
              std::to_string(zmFileCrc32(pkg.c_str())) + " 1 " + stage + "\nrefused: no room\n");
}
} // namespace
