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
        ASSERT_EQ(zmPackageRefuse(pkg, c.why, c.room), 1) << c.what;
        uint32_t crc = 0;
        EXPECT_EQ(zmPackageIsRefused(pkg), c.refused) << c.what;
        EXPECT_EQ(zmPackageRefusedCrc(pkg, &crc), c.refused) << c.what;
    }
    // The CRC-32 still opens the record.
    zmPackageRefuse(pkg, "refused: no room", {1, stage});
    EXPECT_EQ(read("tmp/install/C1.zip.refused"),
              std::to_string(zmFileCrc32(pkg.c_str())) + " 1 " + stage + "\nrefused: no room\n");
}
} // namespace
