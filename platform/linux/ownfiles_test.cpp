#include "platform/linux/ownfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace
{

constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Folders of the layer's state as an older tool or another account may have
// left them: only write for group or others is taken away; a link or a
// folder another account owns is not used, and what it leads to is left.
TEST(OwnFiles, AFolderOpenToOthersIsNarrowedAndOneNotOursIsRefused)
{
    struct Case {
        const char *name;
        mode_t mode;
        bool nobodys, link;
        bool ok;
        mode_t after;
        std::string line; // "<dir>" stands for the folder
    } cases[] = {
        {"as the tools make it", 0755, false, false, true, 0755, ""},
        {"closed to others", 0750, false, false, true, 0750, ""},
        {"open to all", 0777, false, false, true, 0755,
         "<dir>: mode 0777 gives write to group or others; narrowed to 0755."},
        {"open to the group", 0770, false, false, true, 0750,
         "<dir>: mode 0770 gives write to group or others; narrowed to 0750."},
        {"sticky and open", 01777, false, false, true, 01755,
         "<dir>: mode 1777 gives write to group or others; narrowed to 1755."},
        {"another account's", 0755, true, false, false, 0755,
         "<dir>: owned by uid 65534, not by this account or root; not used."},
        {"a link to an open folder", 0777, false, true, false, 0777,
         "<dir>: a link, not a folder; not used."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nobodys && geteuid() != 0)
            continue; // only root can give a folder to another account
        ZmTempDir tmp;
        std::string target = tmp.sub("folder"), dir = c.link ? tmp.sub("link") : target;
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        if (c.nobodys) {
            ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        }
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
        }
        std::string line = "stale";
        EXPECT_EQ(zmOwnDirCheck(dir, &line), c.ok);
        std::string want = c.line;
        if (size_t at = want.find("<dir>"); at != std::string::npos)
            want.replace(at, 5, dir);
        EXPECT_EQ(line, want);
        EXPECT_EQ(modeOf(target), c.after);
    }
    std::string line = "stale";
    EXPECT_FALSE(zmOwnDirCheck("/nonexistent/zm-own-files", &line));
    EXPECT_EQ(line, "") << "a missing folder is no news";
}

// A file of such a folder is ours to open or make; one that another account
// made first, or a link, is never used.
TEST(OwnFiles, AFileThatIsNotOursIsNeverOpened)
{
    ZmTempDir tmp;
    std::string line = "stale";
    const std::string made = tmp.sub("made.lock");
    int fd = zmOwnFileOpen(made, O_RDWR, 0600, &line);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(line, "");
    EXPECT_EQ(modeOf(made), 0600u);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(fd);
    fd = zmOwnFileOpen(made, O_RDWR, 0600, &line);
    EXPECT_GE(fd, 0) << "ours, opened again";
    close(fd);

    const std::string link = tmp.sub("link.lock");
    ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
    EXPECT_EQ(zmOwnFileOpen(link, O_RDWR, 0600, &line), -1);
    EXPECT_EQ(line, link + ": a link, not a file; not used.");

    if (geteuid() != 0)
        GTEST_SKIP() << "making a file another account's needs root";
    const std::string theirs = tmp.sub("theirs.lock");
    ASSERT_TRUE(zmTestWriteFile(theirs, ""));
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    errno = 0;
    EXPECT_EQ(zmOwnFileOpen(theirs, O_RDWR, 0600, &line), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(line, theirs + ": owned by uid 65534, not by this account or root; not used.");
    for (const std::string &path : {made, tmp.sub("missing.sock"), theirs}) {
        bool notOurs = path == theirs;
        EXPECT_EQ(zmOwnFileNotOurs(path, &line), notOurs) << path;
        EXPECT_EQ(line,
                  notOurs ? theirs + ": owned by uid 65534, not by this account or root; not used." : "");
    }
}

TEST(OwnFiles, RepairLinesAreStampedAndTheLogIsOwnerOnly)
{
    ZmTempDir tmp;
    const std::string log = tmp.sub("repair.log");
    ASSERT_TRUE(zmTestWriteFile(log, "older line\n"));
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    EXPECT_TRUE(zmOwnLogLine(log, "first"));
    EXPECT_TRUE(zmOwnLogLine(log, "second"));
    const std::string text = zmTestReadFile(log);
    ASSERT_EQ(text.size(),
              std::string("older line\n").size() + 2 * 20 + std::string("first\nsecond\n").size())
        << text;
    EXPECT_EQ(text.substr(11 + 19, 7), " first\n") << text;
    EXPECT_EQ(text.substr(11 + 20 + 6 + 19, 8), " second\n") << text;
    EXPECT_EQ(modeOf(log), 0600u);
}
