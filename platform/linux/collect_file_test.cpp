#include "platform/linux/collect_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testenv.h"

namespace
{

// The kB of a "Name:  123 kB" line of a status text; 0 when it is missing.
uint64_t statusKb(std::string_view status, const std::string &name)
{
    size_t at = status.find("\n" + name + ":");
    return at == std::string_view::npos ? 0
                                        : std::strtoull(status.data() + at + name.size() + 2, nullptr, 10);
}

} // namespace

// Read again through the descriptor it keeps, a procfs file gives the values
// of now: the reader's size grows with a mapping made between two reads.
TEST(CollectKeptFile, ProcfsFileGivesTheValuesOfNow)
{
    ZmCollectKeptFile status(true);
    std::string_view text;
    ASSERT_TRUE(status.read("/proc/self/status", &text));
    uint64_t before = statusKb(text, "VmSize");
    ASSERT_GT(before, 0u);
    const size_t size = 64 << 20;
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_TRUE(status.read("/proc/self/status", &text));
    EXPECT_GE(statusKb(text, "VmSize"), before + (size >> 10));
    munmap(map, size);
}

// A child made by fork reads its own /proc/self, not its parent's through the
// parent's descriptor.
TEST(CollectKeptFile, ForkedChildReadsItsOwnProcess)
{
    ZmCollectKeptFile status(true);
    std::string_view text;
    ASSERT_TRUE(status.read("/proc/self/status", &text));
    ASSERT_NE(text.find("\nPid:\t" + std::to_string(getpid()) + "\n"), std::string_view::npos);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool own = status.read("/proc/self/status", &text) &&
                   text.find("\nPid:\t" + std::to_string(getpid()) + "\n") != std::string_view::npos;
        _exit(own ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// Off procfs every read opens the file as it is now (one replaced in between
// is read new) and reads it to its end, one read or not; one that cannot be
// opened fails.
TEST(CollectKeptFile, FilesElsewhereAreReadAsTheyAreNow)
{
    ZmTempDir dir;
    std::string path = dir.sub("stat"), big(10000, 'x');
    ZmCollectKeptFile file(true);
    std::string_view text;
    ASSERT_TRUE(zmTestWriteFile(path, "cpu 1 2 3 4\n"));
    ASSERT_TRUE(file.read(path, &text));
    EXPECT_EQ(text, "cpu 1 2 3 4\n");
    ASSERT_TRUE(zmTestWriteFile(dir.sub("next"), big));
    ASSERT_EQ(std::rename(dir.sub("next").c_str(), path.c_str()), 0);
    ASSERT_TRUE(file.read(path, &text));
    EXPECT_EQ(text, big);
    EXPECT_FALSE(file.read(dir.sub("none"), &text));
}
