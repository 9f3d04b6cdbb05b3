#include "common/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/home_fixture.h"

namespace
{

class Files : public ZmHomeTest
{
};

TEST_F(Files, WriteTextReplacesWholeAndAppends)
{
    std::string p = path("state.sta");
    ASSERT_TRUE(write("state.sta", "an older and longer content\n"));
    EXPECT_EQ(zmFileWriteText(p.c_str(), "new\n", 0), 1);
    EXPECT_EQ(read("state.sta"), "new\n");
    EXPECT_EQ(zmFileWriteText(p.c_str(), "more\n", 1), 1);
    EXPECT_EQ(read("state.sta"), "new\nmore\n");
    EXPECT_EQ(zmFileWriteText(p.c_str(), nullptr, 0), 0);
    // No temporary file stays behind.
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(path("")))
        entries += e.path().filename() != "log";
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(Files, WriteTextGivesTheModeItIsAsked)
{
    mode_t saved = umask(022);
    auto modeOf = [this](const char *rel) {
        struct stat st;
        return stat(path(rel).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    ASSERT_TRUE(write("list.dat", "readable by others\n"));
    chmod(path("list.dat").c_str(), 0644);
    EXPECT_EQ(zmFileWriteText(path("list.dat").c_str(), "secret\n", 0, nullptr, 0600), 1);
    EXPECT_EQ(modeOf("list.dat"), 0600u);
    EXPECT_EQ(zmFileWriteText(path("new.dat").c_str(), "secret\n", 1, nullptr, 0600), 1);
    EXPECT_EQ(modeOf("new.dat"), 0600u);
    EXPECT_EQ(zmFileWriteText(path("plain.dat").c_str(), "x\n", 0), 1);
    EXPECT_EQ(modeOf("plain.dat"), 0644u);
    umask(saved);
}

TEST_F(Files, WriteTextKeepsLinksAndDevices)
{
    ASSERT_TRUE(write("real.cfg", "old\n"));
    ASSERT_EQ(symlink(path("real.cfg").c_str(), path("link.cfg").c_str()), 0);
    EXPECT_EQ(zmFileWriteText(path("link.cfg").c_str(), "new\n", 0), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.cfg")));
    EXPECT_EQ(read("real.cfg"), "new\n");
    EXPECT_EQ(zmFileWriteText("/dev/null", "x", 0), 1);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A name that leads to no file it can be does not change by waiting: the
// write says so at once, whatever its form.
TEST_F(Files, WriteTextReportsANameThatCannotBeAFileAtOnce)
{
    ASSERT_TRUE(write("plain.txt", "x"));
    ASSERT_TRUE(std::filesystem::create_directory(path("folder")));
    const struct {
        const char *what;
        std::string path;
        int error;
    } cases[] = {
        {"a missing folder", path("missing/x.txt"), ENOENT},
        {"a name too long", path(std::string(300, 'n') + ".txt"), ENAMETOOLONG},
        {"a folder", path("folder"), EISDIR},
        {"a file as a folder", path("plain.txt/x.txt"), ENOTDIR},
    };
    for (const auto &c : cases) {
        for (int append : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (append ? ", appended" : ", replaced"));
            sleeps.clear();
            char err[ZM_ERR_LEN] = "";
            EXPECT_EQ(zmFileWriteText(c.path.c_str(), "x", append, err), 0);
            EXPECT_TRUE(sleeps.empty()) << slept() << " ms waited";
            EXPECT_NE(std::string(err).find("errno=" + std::to_string(c.error) + ";"), std::string::npos)
                << err;
        }
    }
    if (access("/dev/full", W_OK) == 0) { // the open works, the write does not
        EXPECT_EQ(zmFileWriteText("/dev/full", "x", 1), 0);
    }
}

// Descriptors that run short for a moment, as while another process holds
// many files: each next one fails with EMFILE until freed().
class ShortOfDescriptors
{
public:
    ShortOfDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowest = open("/dev/null", O_RDONLY);
        close(lowest);
        rlimit now = saved_;
        now.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &now);
    }
    ~ShortOfDescriptors() { freed(); }
    void freed() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// What can pass in a second is still waited for: a short while without
// descriptors ends within the retries, and the whole-file write goes through.
TEST_F(Files, WriteTextWaitsWhileTheCauseCanPass)
{
    ShortOfDescriptors shortage;
    zmPlatClockOnSleep([&](int64_t ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 2)
            shortage.freed();
    });
    EXPECT_EQ(zmFileWriteText(path("state.sta").c_str(), "new\n", 0), 1);
    EXPECT_EQ(read("state.sta"), "new\n");
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000}));
}

TEST_F(Files, OpenFileRetriesWhatCanPassThenSaysWhy)
{
    char err[ZM_ERR_LEN] = "";
    // A running program cannot be opened for writing: three more tries, one
    // second apart.
    EXPECT_EQ(openFile("/proc/self/exe", O_WRONLY, 0, err), -1);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));
    EXPECT_EQ(errno, ETXTBSY) << "the caller can tell what failed";
    EXPECT_STREQ(err, "openFile(): open(): Error trying to open file; errno=26; errstr: Text file busy\n");
    // A file that is not there is not waited for.
    sleeps.clear();
    EXPECT_EQ(openFile(path("nope").c_str(), O_RDONLY, 0, err), -1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(
        err, "openFile(): open(): Error trying to open file; errno=2; errstr: No such file or directory\n");
    {
        ShortOfDescriptors shortage;
        zmPlatClockOnSleep([&](int64_t ms) {
            sleeps.push_back(ms);
            shortage.freed();
        });
        int fd = openFile(path("nope").c_str(), O_WRONLY | O_CREAT, 0644, err);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(sleeps, (std::vector<int64_t>{1000}));
        close(fd);
    }
    int fd = openFile(path("yes").c_str(), O_WRONLY | O_CREAT, 0644, err);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeFileBytes(fd, "abc", 3, err), 3);
    EXPECT_EQ(closeFile(fd, err), 1);
    EXPECT_EQ(closeFile(fd, err), 0);
    EXPECT_EQ(std::strncmp(err, "closeFile(): close(): Error trying to close file; errno=9;", 57), 0) << err;
    EXPECT_EQ(writeFileBytes(-1, "abc", 3, err), -1);
    char buf[4];
    EXPECT_EQ(readFileBytes(-1, buf, sizeof buf, err), -1);
    EXPECT_EQ(std::strncmp(err, "Error trying to read data from fd; errno=9 (", 44), 0) << err;
}

TEST_F(Files, ReadIntoKeepsWholeBlocksBelowTheSize)
{
    std::string text(5000, 'a');
    ASSERT_TRUE(write("big.txt", text));
    std::vector<char> buf(6000, 'x');
    EXPECT_EQ(zmFileReadInto(path("big.txt").c_str(), buf.data(), 4095), 1);
    EXPECT_EQ(std::strlen(buf.data()), 4094u); // the second block would reach the size
    EXPECT_EQ(zmFileReadInto(path("big.txt").c_str(), buf.data(), 5001), 1);
    EXPECT_EQ(std::strlen(buf.data()), 5000u);
    EXPECT_EQ(zmFileReadInto(path("big.txt").c_str(), buf.data(), 4094), 1);
    EXPECT_EQ(std::strlen(buf.data()), 0u);
    EXPECT_EQ(zmFileReadInto(path("none").c_str(), buf.data(), 100), 0);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(Files, ReadAllocReadsTextAndRefusesEmptyFiles)
{
    ASSERT_TRUE(write("cfg.txt", "ID:1\r\nSV:host\r\nlone\rcr\r\n"));
    char err[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(path("cfg.txt").c_str(), err);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ID:1\nSV:host\nlone\rcr\n");
    zmFreeMemory(text);
    ASSERT_TRUE(write("empty.txt", ""));
    EXPECT_EQ(zmFileReadAlloc(path("empty.txt").c_str(), err), nullptr);
    EXPECT_EQ(std::string(err), "Getting size of file failed for '" + path("empty.txt") + "'.");
    EXPECT_EQ(zmFileReadAlloc(path("missing").c_str(), err), nullptr);
}

TEST_F(Files, DeleteRetriesAndLogsItsFailure)
{
    openLog(&zmDbgAgent, "agent.dbg");
    EXPECT_EQ(zmFileDelete(path("never").c_str()), 1);
    EXPECT_TRUE(sleeps.empty());
    ASSERT_TRUE(write("gone.txt", "x"));
    EXPECT_EQ(zmFileDelete(path("gone.txt").c_str()), 1);
    EXPECT_FALSE(zmPathExists(path("gone.txt").c_str()));
    // A folder cannot be deleted as a file: the stand-in for a locked file.
    ASSERT_EQ(zmDirMake(path("held").c_str()), 0);
    EXPECT_EQ(zmFileDelete(path("held").c_str()), 0);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));
    std::string log = read("log/agent.dbg");
    EXPECT_EQ(log.substr(20), "zmFileDelete(): FAILED TO DELETE FILE '" + path("held") + "'.\n");
    // The robot's and the desktop agent's deletes write no line.
    zmFileDeleteSetLog(nullptr);
    EXPECT_EQ(zmFileDelete(path("held").c_str()), 0);
    zmFileDeleteSetLog(&zmDbgAgent);
    EXPECT_EQ(read("log/agent.dbg"), log);
}

TEST_F(Files, MoveReplacesOnlyWhenAsked)
{
    ASSERT_TRUE(write("a", "A"));
    ASSERT_TRUE(write("b", "B"));
    EXPECT_EQ(zmFileMove(path("a").c_str(), path("b").c_str(), 0), 0);
    EXPECT_EQ(read("b"), "B");
    EXPECT_EQ(zmFileMove(path("a").c_str(), path("b").c_str(), 1), 1);
    EXPECT_EQ(read("b"), "A");
    EXPECT_FALSE(zmPathExists(path("a").c_str()));
    ASSERT_TRUE(write("c", "C"));
    EXPECT_EQ(zmFileReplace(path("c").c_str(), path("b").c_str()), 1);
    EXPECT_EQ(read("b"), "C");
    EXPECT_EQ(zmFileReplace(path("c").c_str(), path("d").c_str()), 0); // no source
}

TEST_F(Files, MoveToAnotherFileSystemNeverReplaces)
{
    // A tmpfs beside the test's home; where both are one file system, the
    // copy-and-delete path cannot be reached.
    std::string far = "/dev/shm/zm-move-" + std::to_string(getpid());
    struct stat home, shm;
    if (stat(path("").c_str(), &home) != 0 || mkdir(far.c_str(), 0700) != 0 || stat(far.c_str(), &shm) != 0 ||
        home.st_dev == shm.st_dev) {
        rmdir(far.c_str());
        GTEST_SKIP() << "no second file system";
    }
    ASSERT_TRUE(write("a", "A"));
    ASSERT_TRUE(zmTestWriteFile(far + "/b", "B"));
    EXPECT_EQ(zmFileMove(path("a").c_str(), (far + "/b").c_str(), 0), 0);
    EXPECT_EQ(zmTestReadFile(far + "/b"), "B");
    EXPECT_TRUE(zmPathExists(path("a").c_str()));
    EXPECT_EQ(zmFileMove(path("a").c_str(), (far + "/b").c_str(), 1), 1);
    EXPECT_EQ(zmTestReadFile(far + "/b"), "A");
    EXPECT_FALSE(zmPathExists(path("a").c_str()));
    unlink((far + "/b").c_str());
    rmdir(far.c_str());
}

TEST_F(Files, CurrentDirectory)
{
    std::string before = zmGetCwd();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(chdir(path("").c_str()), 0);
    std::string here = zmGetCwd();
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(std::filesystem::canonical(here), std::filesystem::canonical(path("")));
}

TEST_F(Files, NamesAndFolders)
{
    struct {
        const char *path, *dir;
    } dirs[] = {{"a/b/c.txt", "a/b"}, {"c.txt", ""}, {"a\\b\\c", "a\\b"}, {"/x", ""}, {"", ""}};
    char out[64];
    for (auto &c : dirs) {
        zmPathGetDir(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.path;
        EXPECT_EQ(zmPathDir(c.path), c.dir) << c.path;
    }
    // A folder longer than any buffer comes whole.
    const std::string deep = "/" + std::string(5000, 'd');
    EXPECT_EQ(zmPathDir(deep + "/f"), deep);
    struct {
        const char *name, *base;
    } bases[] = {
        {"agent.dbg", "agent"}, {"a.b.c", "a"}, {"a\\.b.c", "a\\.b"}, {"plain", "plain"}, {".x", ""}};
    for (auto &c : bases) {
        zmFileBaseName(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.base) << c.name;
    }
    EXPECT_EQ(zmFileBaseName("", out, sizeof out), 0);

    EXPECT_EQ(zmDirMakePath(path("x/y/z").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("x/y/z")));
    EXPECT_EQ(zmDirMakePath(path("x/y/z").c_str()), -1); // the last creation failed: it exists
    EXPECT_EQ(zmDirMakePath(""), 0);
    EXPECT_EQ(zmDirMake(path("x").c_str()), -1);

    ASSERT_TRUE(write("f", "12345"));
    EXPECT_EQ(zmFileSize(path("f").c_str()), 5);
    EXPECT_GT(zmFileMTime(path("f").c_str()), 0);
    EXPECT_EQ(zmFileSize(path("nf").c_str()), -1);
    EXPECT_EQ(zmFileMTime(path("nf").c_str()), -1);
    EXPECT_EQ(zmPathExists(path("x").c_str()), 1);
}

TEST_F(Files, UnicodeTextByMarkOrAlternateZeros)
{
    struct Case {
        const char *what;
        std::string content;
        int unicode;
    };
    const std::string wide("A\0p\0p\0:\0", 8);
    const Case cases[] = {
        {"little-endian mark", "\xFF\xFEx", 1},
        {"big-endian mark", "\xFE\xFF", 1},
        {"zeros after each character, what follows unread",
         wide + wide + wide + wide + wide + wide + wide + wide + wide + wide + "plain text", 1},
        {"wide text only at the start", wide + std::string(200, 'x'), 0},
        {"zeros before each character", std::string("\0A\0p", 4), 1},
        {"plain text", "Application exception occurred:\r\n", 0},
        {"one zero among text", std::string("Ap\0p:", 5), 0},
        {"a single byte", "\xFF", 0},
        {"empty", "", 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write("case.log", c.content));
        EXPECT_EQ(zmFileIsUnicode(path("case.log").c_str()), c.unicode) << c.what;
    }
    EXPECT_EQ(zmFileIsUnicode(path("missing.log").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0600), 0);
    EXPECT_EQ(zmFileIsUnicode(path("fifo.log").c_str()), 0);
}

TEST_F(Files, EofLine)
{
    struct {
        const char *content;
        int eof;
    } cases[] = {{"a\nb\nEOF\n", 1}, {"a\nEOF", 1}, {"EOF\nmore\n", 0}, {"", 0}, {"x\nEOFX\n", 1}};
    for (auto &c : cases) {
        ASSERT_TRUE(write("s.sta", c.content));
        EXPECT_EQ(zmFileHasEofLine(path("s.sta").c_str()), c.eof) << c.content;
    }
    std::string longLast = "a\n" + std::string(600, 'x') + "EOF"; // read in 512-byte pieces
    ASSERT_TRUE(write("s.sta", longLast));
    EXPECT_EQ(zmFileHasEofLine(path("s.sta").c_str()), 0);
    EXPECT_EQ(zmFileHasEofLine(path("none").c_str()), 0);
}

TEST_F(Files, HoldsTextOnlyWhenThePlainFileIsExactlyIt)
{
    struct {
        const char *content;
        int holds;
    } cases[] = {{"2978", 1}, {"29780", 0}, {"297", 0}, {"2979", 0}, {"2978\n", 0}, {"", 0}};
    for (auto &c : cases) {
        ASSERT_TRUE(write("uptime.sta", c.content));
        EXPECT_EQ(zmFileHoldsText(path("uptime.sta").c_str(), "2978"), c.holds) << c.content;
    }
    EXPECT_EQ(zmFileHoldsText(path("uptime.sta").c_str(), ""), 1);
    EXPECT_EQ(zmFileHoldsText(path("none").c_str(), ""), 0);
    // A link, a folder and a FIFO never hold it, even where reading them would give it.
    ASSERT_TRUE(write("real.sta", "2978"));
    ASSERT_EQ(symlink(path("real.sta").c_str(), path("link.sta").c_str()), 0);
    EXPECT_EQ(zmFileHoldsText(path("link.sta").c_str(), "2978"), 0);
    EXPECT_EQ(zmFileHoldsText(path("").c_str(), ""), 0);
    ASSERT_EQ(mkfifo(path("fifo.sta").c_str(), 0600), 0);
    EXPECT_EQ(zmFileHoldsText(path("fifo.sta").c_str(), ""), 0);
}

TEST_F(Files, CopyCheckedComparesCrcAndFailsWithoutSource)
{
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(write("src.bin", data));
    EXPECT_EQ(zmFileCopyChecked(path("src.bin").c_str(), path("prod/dst.bin").c_str()), 1);
    EXPECT_EQ(read("prod/dst.bin"), data);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000})); // the wait before the check
    sleeps.clear();
    // Neither file exists: both "CRCs" would read 0xFFFFFFFF, which is no match.
    EXPECT_EQ(zmFileCopyChecked(path("nosrc").c_str(), path("nodst").c_str()), 0);
    EXPECT_FALSE(zmPathExists(path("nodst").c_str()));
    EXPECT_EQ(zmFileCopyToPath(path("nosrc").c_str(), path("nodst").c_str(), 1), 0);
}

TEST_F(Files, WriteFailureSaysWhyAndKeepsTheOldFile)
{
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmFileWriteText(path("missing/x.txt").c_str(), "x", 0, err), 0);
    EXPECT_STREQ(
        err, "openFile(): open(): Error trying to open file; errno=2; errstr: No such file or directory\n");
    if (access("/dev/full", W_OK) == 0) { // a device that is always full
        EXPECT_EQ(zmFileWriteText("/dev/full", "x", 0, err), 0);
        EXPECT_STREQ(err,
                     "writeFileBytes(): Error trying to write data to fd; errno=28; errstr: No space left "
                     "on device\n");
    }

    // A disk that fills up half way through: the old file stays whole and no
    // temporary file is left beside it.
    ASSERT_TRUE(write("state/x.sta", "old\nEOF\n"));
    zmFileSetWriteFault(
        [](const std::string &p) { return p.find("x.sta") != std::string::npos ? ENOSPC : 0; });
    EXPECT_EQ(zmFileWriteText(path("state/x.sta").c_str(), "a longer new text\nEOF\n", 0, err), 0);
    EXPECT_NE(std::string(err).find("errno=28; errstr: No space left on device"), std::string::npos) << err;
    EXPECT_EQ(read("state/x.sta"), "old\nEOF\n");
    // An append has no old file to fall back on: half of it is there.
    EXPECT_EQ(zmFileWriteText(path("state/x.sta").c_str(), "more", 1, err), 0);
    EXPECT_EQ(read("state/x.sta"), "old\nEOF\nmo");
    EXPECT_EQ(zmFileWriteText(path("state/y.sta").c_str(), "y", 0, err), 1); // other files are written
    zmFileSetWriteFault(nullptr);
    EXPECT_EQ(zmFileWriteText(path("state/x.sta").c_str(), "new\n", 0, err), 1);
    EXPECT_EQ(read("state/x.sta"), "new\n");
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(path("state")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x.sta", "y.sta"}));
}

TEST_F(Files, StaleTempsOfEndedWritersAreRemoved)
{
    const std::string me = std::to_string(getpid());
    // No process ever has this id (beyond the largest pid the kernel hands out).
    const std::string gone = "99999999";
    struct Case {
        const char *what;
        std::string rel;
        bool stays;
    } cases[] = {
        {"a dead writer's data point", "data/20240101000000A.dat.~" + gone + "-0.tmp", false},
        {"a dead writer's file in the folder itself", "remote.cfg.~" + gone + "-17.tmp", false},
        {"three levels down", "ext/e1/data/20240101000000A.dat.~" + gone + "-2.tmp", false},
        {"a live writer's file", "state/uptime.sta.~" + me + "-3.tmp", true},
        {"four levels down, beyond the depth", "ext/e1/data/deep/x.~" + gone + "-0.tmp", true},
        {"not a temporary name", "data/20240101000000S.dat", true},
        {"no serial", "data/x.~" + gone + ".tmp", true},
        {"no pid", "data/x.~-1.tmp", true},
        {"no name before it", "data/.~" + gone + "-1.tmp", true},
        {"something after it", "data/x.~" + gone + "-1.tmp.bak", true},
        {"letters in the pid", "data/x.~9x-1.tmp", true},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(write(c.rel, "half")) << c.rel;
    // This process's pid on a file written long before it started: the pid
    // was taken again, the writer is gone.
    ASSERT_TRUE(write("tmp/ks.cfg.~" + me + "-9.tmp", "old"));
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("tmp/ks.cfg.~" + me + "-9.tmp").c_str(), old, 0), 0);
    // Links are not followed: a dead writer's file behind one stays.
    ZmTempDir outside;
    ASSERT_TRUE(zmTestWriteFile(outside.sub("x.~" + gone + "-0.tmp"), "far"));
    ASSERT_EQ(symlink(outside.path().c_str(), path("data/elsewhere").c_str()), 0);

    int removed = -1;
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmFileRemoveStaleTemps(path("").c_str(), 3, &removed, err), 1) << err;
    EXPECT_EQ(removed, 4);
    for (const Case &c : cases)
        EXPECT_EQ(zmPathExists(path(c.rel).c_str()) != 0, c.stays) << c.what;
    EXPECT_FALSE(zmPathExists(path("tmp/ks.cfg.~" + me + "-9.tmp").c_str())) << "a pid taken again";
    EXPECT_TRUE(zmPathExists(outside.sub("x.~" + gone + "-0.tmp").c_str()));

    EXPECT_EQ(zmFileRemoveStaleTemps(path("").c_str(), 0, &removed, err), 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(zmFileRemoveStaleTemps(path("nowhere").c_str(), 3, &removed, err), 1);
    EXPECT_EQ(removed, 0);
}

} // namespace
