#include "zm/platform/sysmem.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include "platform/linux/collect_test_support.h"
#include "tests/support/testenv.h"
#include "zm/platform/winerror.h"

TEST(SysMem, FiguresFromMeminfoAndStatus)
{
    ZmMemoryStatus m;
    ASSERT_TRUE(zmGlobalMemoryStatusEx(&m, zmCollectFixture("proc-collect-1")));
    EXPECT_EQ(m.memoryLoad, 75u);
    EXPECT_EQ(m.totalPhys, 8000000ull * 1024);
    EXPECT_EQ(m.availPhys, 2000000ull * 1024);
    EXPECT_EQ(m.totalPageFile, 10000000ull * 1024);
    EXPECT_EQ(m.availPageFile, 2500000ull * 1024);
    ASSERT_GT(m.totalVirtual, 102400ull * 1024);
    EXPECT_EQ(m.totalVirtual - m.availVirtual, 102400ull * 1024);
}

TEST(SysMem, OlderKernelsAndBrokenFiles)
{
    struct Case {
        const char *meminfo;
        bool ok;
        uint64_t availKb;
        ZmDword load;
    } cases[] = {
        // Before MemAvailable existed: free + buffers + cached.
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB\n", true, 250, 75},
        // Available above total is held at total.
        {"MemTotal: 1000 kB\r\nMemAvailable: 5000 kB\r\n", true, 1000, 0},
        {"MemFree: 100 kB\n", false, 0, 0},
        {"MemTotal: lots\n", false, 0, 0},
        {"MemTotal: 0 kB\n", false, 0, 0},
    };
    for (const Case &c : cases) {
        ZmTempDir proc;
        zmTestWriteFile(proc.sub("meminfo"), c.meminfo);
        ZmMemoryStatus m;
        m.memoryLoad = 999;
        ASSERT_EQ(zmGlobalMemoryStatusEx(&m, proc.path()), c.ok) << c.meminfo;
        if (!c.ok) {
            EXPECT_EQ(m.memoryLoad, 999u) << "left alone on failure";
            EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_DATA);
            continue;
        }
        EXPECT_EQ(m.availPhys, c.availKb * 1024) << c.meminfo;
        EXPECT_EQ(m.memoryLoad, c.load) << c.meminfo;
        EXPECT_EQ(m.totalPageFile, m.totalPhys) << "no swap";
    }
    ZmTempDir none;
    ZmMemoryStatus m;
    EXPECT_FALSE(zmGlobalMemoryStatusEx(&m, none.path()));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_FILE_NOT_FOUND);
}

TEST(SysMem, ThisMachine)
{
    ZmMemoryStatus m;
    ASSERT_TRUE(zmGlobalMemoryStatusEx(&m));
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_LE(m.memoryLoad, 100u);
    EXPECT_LT(m.availVirtual, m.totalVirtual) << "this process uses some address space";
    // The next call sees the address space of then (its files are kept open between calls).
    const size_t size = 64 << 20;
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ZmMemoryStatus later;
    ASSERT_TRUE(zmGlobalMemoryStatusEx(&later));
    EXPECT_LE(later.availVirtual + size, m.availVirtual);
    munmap(map, size);
}
