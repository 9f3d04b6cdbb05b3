#include "common/wholefile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class WholeFile : public testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("wholefile." + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    static std::string read(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(WholeFile, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    std::string target = path("state.txt");
    std::ofstream(target) << "old";
    std::string bytes("new\r\n\0x", 7);
    EXPECT_EQ(zmWholeFileWrite(target, path("state.tmp"), bytes), zmWholeStep::Done);
    EXPECT_EQ(read(target), bytes);
    EXPECT_FALSE(fs::exists(path("state.tmp")));
}

// A rewrite keeps the mode the file has (say 0640 for its group, whatever
// mask the writer runs under), never more than the writer asks for; a new
// file gets the asked mode less the mask.
TEST_F(WholeFile, ARewriteKeepsTheFilesModeWithinTheAskedOne)
{
    const struct {
        int before; // -1: no file yet
        int asked, after;
    } cases[] = {
        {-1, 0666, 0644},   {0640, 0666, 0640}, {0660, 0666, 0660},
        {0644, 0600, 0600}, {0755, 0666, 0644}, {0600, 0644, 0600},
    };
    mode_t saved = umask(022);
    for (const auto &c : cases) {
        std::string target = path("state.txt");
        fs::remove(target);
        if (c.before >= 0) {
            std::ofstream(target) << "old";
            chmod(target.c_str(), mode_t(c.before));
        }
        zmWholeFile how;
        how.mode = c.asked;
        EXPECT_EQ(zmWholeFileWrite(target, path("state.tmp"), "new", how), zmWholeStep::Done);
        struct stat st {
        };
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.after) << std::oct << c.before << " " << c.asked;
    }
    umask(saved);
}

// Whatever step fails, the old file stays as it was and no temporary file is
// left behind; the step and its errno say what went wrong.
TEST_F(WholeFile, AFailedWriteKeepsTheOldFile)
{
    std::string target = path("state.txt");
    std::ofstream(target) << "old";
    fs::create_directories(path("folder"));
    fs::create_symlink(path("elsewhere"), path("planted.tmp"));
    const struct {
        const char *target, *tmp;
        bool fillFails;
        zmWholeStep step;
        int error;
    } cases[] = {
        {"state.txt", "missing/state.tmp", false, zmWholeStep::Open, ENOENT},
        {"state.txt", "planted.tmp", false, zmWholeStep::Open, ELOOP},
        {"state.txt", "state.tmp", true, zmWholeStep::Fill, ENOSPC},
        {"folder", "state.tmp", false, zmWholeStep::Rename, EISDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.tmp);
        int error = 0;
        auto fill = [&c](int fd) {
            bool wrote = write(fd, "half", 4) == 4;
            if (c.fillFails)
                errno = ENOSPC;
            return wrote && !c.fillFails;
        };
        EXPECT_EQ(zmWholeFileWrite(path(c.target), path(c.tmp), fill, {}, &error), c.step);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read(target), "old");
        EXPECT_TRUE(fs::is_directory(path("folder")));
        EXPECT_FALSE(fs::exists(path("state.tmp")));
        EXPECT_FALSE(fs::exists(path("elsewhere")));
    }
}

TEST_F(WholeFile, ReadsEveryByteAndLeavesTheTextOfAMissingFile)
{
    const std::string bytes("a\r\n\0b", 5);
    ASSERT_EQ(zmWholeFileWrite(path("f"), path("f.tmp"), bytes), zmWholeStep::Done);
    std::string got = "old";
    EXPECT_TRUE(zmWholeFileRead(path("f"), &got));
    EXPECT_EQ(got, bytes);
    got = "kept";
    EXPECT_FALSE(zmWholeFileRead(path("none"), &got));
    EXPECT_EQ(got, "kept");
}

} // namespace
