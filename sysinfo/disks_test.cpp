// A disk's figures as df shows them: Size, Avail, and Use% as used over used
// plus available, whatever the filesystem keeps in reserve for root.
#include "sysinfo/disks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/statvfs.h>

#include "zm/platform/disk.h"

namespace
{

constexpr uint64_t kMb = 1 << 20;

// statvfs of a filesystem of 4 KiB blocks, given in MB: its size, its free
// blocks (the reserve included) and what programs can still write.
class FixtureVolume
{
public:
    FixtureVolume(uint64_t sizeMb, uint64_t freeMb, uint64_t availMb)
    {
        zmDiskSetStatvfs([=](const std::string &, struct statvfs *vfs) {
            *vfs = {};
            vfs->f_bsize = vfs->f_frsize = 4096;
            vfs->f_blocks = sizeMb * kMb / 4096;
            vfs->f_bfree = freeMb * kMb / 4096;
            vfs->f_bavail = availMb * kMb / 4096;
            return 0;
        });
    }
    ~FixtureVolume() { zmDiskSetStatvfs(nullptr); }
};

} // namespace

TEST(DiskStats, FiguresAreThoseOfDf)
{
    struct Case {
        const char *what;
        uint64_t sizeMb, freeMb, availMb; // statvfs
        double free, used;                // the record: df's Avail and Use%
        int dfPercent;                    // df's Use%, rounded up
    } cases[] = {
        // df -m: 258020 size, 20579 used, 77408 available, 22%.
        {"a large root reserve", 258020, 237441, 77408, 77408, 20579.0 / (20579 + 77408) * 100, 22},
        {"a stock ext4, full", 10240, 512, 0, 0, 100.0, 100},
        {"a stock ext4, half", 10240, 5632, 5120, 5120, 4608.0 / (4608 + 5120) * 100, 48},
        {"no reserve", 10240, 2560, 2560, 2560, 75.0, 75},
        {"all of it reserved, nothing written", 100, 100, 0, 0, 100.0, 100},
    };
    for (const Case &c : cases) {
        FixtureVolume volume(c.sizeMb, c.freeMb, c.availMb);
        zmDiskRec rec{};
        char root[] = "/";
        rec.mountPoint = root;
        rec.driveType = 3;
        ASSERT_EQ(zmGetDiskStats(&rec), 1) << c.what;
        EXPECT_EQ(rec.size, static_cast<double>(c.sizeMb)) << c.what;
        EXPECT_EQ(rec.free, c.free) << c.what;
        EXPECT_NEAR(rec.used, c.used, 1e-9) << c.what;
        EXPECT_EQ(std::ceil(rec.used), c.dfPercent) << c.what;
    }
}

TEST(DiskStats, AVolumeUnderOneMbKeepsNoValidFigures)
{
    FixtureVolume volume(0, 0, 0);
    zmDiskRec rec{};
    char root[] = "/";
    rec.mountPoint = root;
    rec.driveType = 3;
    EXPECT_EQ(zmGetDiskStats(&rec), 0);
    EXPECT_EQ(rec.used, 0.0);
}
