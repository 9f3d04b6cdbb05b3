#include "zm/platform/fileswap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/testenv.h"
#include "zm/platform/winerror.h"

namespace
{

mode_t modeOf(const std::string &path)
{
    struct stat st {
    };
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(FileSwap, TheNewFileTakesTheOldOnesPlaceAndMode)
{
    struct Case {
        const char *name;
        bool oldThere;
        mode_t oldMode, expected;
    } cases[] = {
        {"keeps the old mode", true, 0750, 0750},
        {"first install", false, 0, 0755},
        // A program left writable by others, or set-id, does not hand that on.
        {"no write for group or others", true, 0777, 0755},
        {"no set-id bit", true, 06755, 0755},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZmTempDir dir;
        const std::string source = dir.sub("tmp/new.upd"), target = dir.sub("updater");
        ASSERT_TRUE(zmTestWriteFile(source, "new"));
        chmod(source.c_str(), 0600);
        if (c.oldThere) {
            ASSERT_TRUE(zmTestWriteFile(target, "old"));
            chmod(target.c_str(), c.oldMode);
        }
        std::string err;
        ASSERT_EQ(zmUpdaterSwapFile(source.c_str(), target.c_str(), &err), 1) << err;
        EXPECT_EQ(zmTestReadFile(target), "new");
        EXPECT_EQ(modeOf(target), c.expected);
        EXPECT_FALSE(exists(source));
    }
}

TEST(FileSwap, AcrossFileSystemsTheTargetIsNeverHalfWritten)
{
    ZmTempDir dir;
    const std::string source = "/dev/shm/zmswap" + std::to_string(getpid());
    struct stat a {
    }, b{};
    if (stat("/dev/shm", &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    const std::string target = dir.sub("updater");
    const std::string big(300000, 'x');
    ASSERT_TRUE(zmTestWriteFile(source, big));
    ASSERT_TRUE(zmTestWriteFile(target, "old"));
    chmod(target.c_str(), 0711);
    std::string err;
    ASSERT_EQ(zmUpdaterSwapFile(source.c_str(), target.c_str(), &err), 1) << err;
    EXPECT_EQ(zmTestReadFile(target), big);
    EXPECT_EQ(modeOf(target), 0711u);
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(dir.sub(".updater.new." + std::to_string(getpid()))));
}

TEST(FileSwap, RefusedSwapsLeaveBothFilesAndSayWhy)
{
    ZmTempDir dir;
    const std::string source = dir.sub("new.upd"), target = dir.sub("updater");
    std::string err;

    // A folder in the target's place cannot be replaced by a file.
    ASSERT_TRUE(zmTestWriteFile(source, "new"));
    ASSERT_TRUE(zmTestWriteFile(target + "/inside", "x"));
    zmPlatSetLastError(0);
    EXPECT_EQ(zmUpdaterSwapFile(source.c_str(), target.c_str(), &err), 0);
    EXPECT_NE(err.find("cannot rename over"), std::string::npos) << err;
    EXPECT_NE(zmPlatGetLastError(), 0u);
    EXPECT_EQ(zmTestReadFile(source), "new");
    EXPECT_EQ(zmTestReadFile(target + "/inside"), "x");

    // A link in the source's place is refused, whatever it points at.
    const std::string link = dir.sub("link.upd"), plain = dir.sub("plain");
    ASSERT_TRUE(zmTestWriteFile(dir.sub("elsewhere"), "not an updater"));
    ASSERT_EQ(symlink(dir.sub("elsewhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(zmUpdaterSwapFile(link.c_str(), plain.c_str(), &err), 0);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(exists(plain));
    EXPECT_EQ(zmTestReadFile(dir.sub("elsewhere")), "not an updater");
}

} // namespace
