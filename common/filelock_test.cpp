#include "common/filelock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/levellog.h"

namespace
{

using namespace std::chrono_literals;

class FileLock : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        // Several threads sleep here: the fixture's recording hook is not for them.
        zmPlatClockOnSleep(nullptr);
        openLog(&zmDbgAgent, "agent.dbg");
        lockPath = path("zipinstall.lock");
    }
    void TearDown() override
    {
        zmLogSetLevel(0);
        ZmHomeTest::TearDown();
    }

    // Waits up to 10 s of real time for the flag.
    static bool becomes(const std::atomic<bool> &flag)
    {
        for (int i = 0; i < 1000 && !flag; ++i)
            std::this_thread::sleep_for(10ms);
        return flag;
    }

    // A Python holder of a classic POSIX record lock on byte 0; it says "held"
    // on its standard output once it holds it.
    pid_t startHolder()
    {
        int out[2];
        if (pipe(out) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("python3", "python3", "-c",
                   "import fcntl,sys,time\n"
                   "f=open(sys.argv[1],'a+')\n"
                   "fcntl.lockf(f,fcntl.LOCK_EX,1,0,0)\n"
                   "print('held',flush=True)\n"
                   "time.sleep(60)\n",
                   lockPath.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The whole line: closing the pipe while the holder still writes its
        // end would end it with a broken pipe, and the lock with it.
        std::string said;
        char c = 0;
        while (said.size() < 8 && ::read(out[0], &c, 1) == 1 && c != '\n')
            said += c;
        close(out[0]);
        EXPECT_EQ(said, "held");
        return pid;
    }

    // 0 when a POSIX record lock on byte 0 could be taken by another process now.
    int probeByOtherProcess()
    {
        std::string cmd = "python3 -c \"import fcntl,sys\nf=open(sys.argv[1],'a+')\n"
                          "try:\n fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB,1,0,0)\nexcept OSError:\n"
                          " sys.exit(3)\" '" +
                          lockPath + "'";
        int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::string lockPath;
};

TEST_F(FileLock, TwoThreadsOfOneProcessTakeTurns)
{
    zmLogSetLevel(1);
    zmFileLock first;
    zmFileLockInit(&first, lockPath.c_str(), &zmDbgAgent, "zmInstallCheck");
    zmLockFile(&first);
    std::atomic<bool> got{false};
    std::thread second([&] {
        zmFileLock lock;
        zmFileLockInit(&lock, lockPath.c_str(), &zmDbgAgent, "CheckAgent");
        zmLockFile(&lock);
        got = true;
        zmUnlockFile(&lock);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(got);
    zmUnlockFile(&first);
    EXPECT_TRUE(becomes(got));
    second.join();
    EXPECT_EQ(first.file, nullptr);
    std::string expected = "zmLockFile(): Opening file lock '" + lockPath +
                           "' (zmInstallCheck).\n"
                           "zmLockFile(): Waiting on file lock (zmInstallCheck).\n"
                           "zmLockFile(): Got file lock (zmInstallCheck).\n"
                           "zmLockFile(): Opening file lock '" +
                           lockPath +
                           "' (CheckAgent).\n"
                           "zmLockFile(): Waiting on file lock (CheckAgent).\n"
                           "zmUnlockFile(): Released file lock (zmInstallCheck).\n"
                           "zmLockFile(): Got file lock (CheckAgent).\n"
                           "zmUnlockFile(): Released file lock (CheckAgent).\n";
    EXPECT_EQ(entries("log/agent.dbg"), expected);
    EXPECT_EQ(zmFileSize(lockPath.c_str()), 0);
}

TEST_F(FileLock, ExcludesAnotherProcessBothWaysAndEndsWithAKilledHolder)
{
    zmFileLock lock;
    zmFileLockInit(&lock, lockPath.c_str(), &zmDbgAgent, "zmUpdateAllowedParser");
    zmLockFile(&lock);
    EXPECT_EQ(probeByOtherProcess(), 3);
    zmUnlockFile(&lock);
    EXPECT_EQ(probeByOtherProcess(), 0);

    pid_t holder = startHolder();
    ASSERT_GT(holder, 0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        zmLockFile(&lock);
        got = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(got);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(becomes(got));
    waiter.join();
    zmUnlockFile(&lock);
    // Level 0: the lock's lines are not written.
    EXPECT_EQ(read("log/agent.dbg"), "");
    EXPECT_EQ(zmFileSize(lockPath.c_str()), 0);
}

// Two lock files whose paths share their first 255 characters are two locks;
// each is taken on the file its whole path names.
TEST_F(FileLock, ALongPathIsLockedWhole)
{
    std::string deep = path(std::string(200, 'd'));
    zmDirMake(deep.c_str());
    deep += "/" + std::string(120, 'e');
    zmDirMake(deep.c_str());
    std::string download = deep + "/zipdownload.lock", install = deep + "/zipinstall.lock";
    ASSERT_GT(deep.size(), 256u);
    zmFileLock held;
    zmFileLockInit(&held, download.c_str(), &zmDbgAgent, "zmDownloadCheck");
    ASSERT_EQ(zmLockFile(&held), 1);
    std::atomic<bool> got{false};
    std::thread second([&] {
        zmFileLock lock;
        zmFileLockInit(&lock, install.c_str(), &zmDbgAgent, "zmDownloadCheck");
        got = zmLockFile(&lock) == 1;
        zmUnlockFile(&lock);
    });
    EXPECT_TRUE(becomes(got));
    zmUnlockFile(&held);
    second.join();
    EXPECT_TRUE(zmPathExists(download.c_str()));
    EXPECT_TRUE(zmPathExists(install.c_str()));
    EXPECT_FALSE(zmPathExists(download.substr(0, 254).c_str()));
}

TEST_F(FileLock, RetriesAMissingFolderEverySecond)
{
    std::string nested = path("tmp/zipdownload.lock");
    zmFileLock lock;
    zmFileLockInit(&lock, nested.c_str(), &zmDbgAgent, "zmUpdateAllowedParser");
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        zmLockFile(&lock);
        got = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    zmDirMake(path("tmp").c_str());
    EXPECT_TRUE(becomes(got));
    waiter.join();
    zmUnlockFile(&lock);
    EXPECT_TRUE(zmPathExists(nested.c_str()));
}

TEST_F(FileLock, ALockThatCanNeverBeTakenFailsWithItsReason)
{
    ASSERT_TRUE(write("plain", "x"));
    zmDirMake(path("folder.lock").c_str());
    struct Case {
        std::string path, reason;
    } cases[] = {
        {path("plain/zipinstall.lock"), "Not a directory"},
        {path("folder.lock"), "Is a directory"},
    };
    for (const Case &c : cases) {
        zmFileLock lock;
        zmFileLockInit(&lock, c.path.c_str(), &zmDbgAgent, "zmInstallCheck");
        EXPECT_EQ(zmLockFile(&lock), 0) << c.path;
        EXPECT_EQ(lock.file, nullptr);
        EXPECT_NE(entries("log/agent.dbg")
                      .find("zmLockFile(): Cannot open file lock '" + c.path +
                            "' (zmInstallCheck): " + c.reason + ".\n"),
                  std::string::npos)
            << entries("log/agent.dbg");
        zmUnlockFile(&lock);
    }
}

// A lock call that fails with the error `g_failWith` for its first
// `g_failures` calls, then does as fcntl does.
std::atomic<int> g_calls{0}, g_failures{0}, g_failWith{0};
int failingLock(int fd, int command, struct flock *range)
{
    if (command != F_OFD_SETLKW || g_calls++ >= g_failures)
        return fcntl(fd, command, range);
    errno = g_failWith;
    return -1;
}

// An error that may pass is tried again each second, within a bound; then
// the caller has its error, with the reason logged. One that passes sooner
// gives the lock.
TEST_F(FileLock, ALockErrorThatLastsEndsTheWaitWithinTheBound)
{
    std::vector<int64_t> sleeps;
    zmPlatClockOnSleep([&](int64_t ms) { sleeps.push_back(ms); });
    zmFileLockSetCall(failingLock);
    struct Case {
        int error, failures, result, calls;
    } cases[] = {
        {ENOLCK, 1000, 0, ZM_FILE_LOCK_TRIES},
        {EDEADLK, 1000, 0, ZM_FILE_LOCK_TRIES},
        {ENOLCK, ZM_FILE_LOCK_TRIES - 1, 1, ZM_FILE_LOCK_TRIES},
        {EINTR, ZM_FILE_LOCK_TRIES + 5, 1, ZM_FILE_LOCK_TRIES + 6}, // a signal, not a failure
        {EBADF, 1000, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        g_calls = 0;
        g_failures = c.failures;
        g_failWith = c.error;
        sleeps.clear();
        size_t logged = entries("log/agent.dbg").size();
        zmFileLock lock;
        zmFileLockInit(&lock, lockPath.c_str(), &zmDbgAgent, "zmComRemoteCfgWrite");
        EXPECT_EQ(zmLockFile(&lock), c.result);
        EXPECT_EQ(g_calls, c.calls);
        std::string log = entries("log/agent.dbg").substr(logged);
        if (c.result) {
            EXPECT_NE(lock.file, nullptr);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(lock.file, nullptr);
            EXPECT_NE(log.find("zmLockFile(): Cannot take file lock '" + lockPath +
                               "' (zmComRemoteCfgWrite): " + std::strerror(c.error)),
                      std::string::npos)
                << log;
            // The open's second, and one between tries.
            EXPECT_LE(sleeps.size(), static_cast<size_t>(ZM_FILE_LOCK_TRIES));
        }
        zmUnlockFile(&lock);
    }
    zmFileLockSetCall(nullptr);
}

} // namespace
