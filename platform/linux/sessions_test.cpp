#include "zm/platform/sessions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utmp.h>

#include "tests/support/testenv.h"

namespace
{

struct utmp record(short type, pid_t pid, const char *user, const char *line)
{
    struct utmp u;
    std::memset(&u, 0, sizeof u);
    u.ut_type = type;
    u.ut_pid = pid;
    std::strncpy(u.ut_user, user, sizeof u.ut_user);
    std::strncpy(u.ut_line, line, sizeof u.ut_line);
    return u;
}

} // namespace

TEST(PlatSessions, ConsoleFirstThenLiveLoginsInFileOrder)
{
    ZmTempDir dir;
    std::filesystem::create_directories(dir.sub("proc/4242"));
    std::filesystem::create_directories(dir.sub("proc/77"));
    {
        std::ofstream f(dir.sub("utmp"), std::ios::binary);
        for (const struct utmp &u :
             {record(BOOT_TIME, 0, "reboot", "~"), record(USER_PROCESS, 4242, "ann", "pts/0"),
              record(USER_PROCESS, 999999, "gone", "pts/1"), record(LOGIN_PROCESS, 77, "LOGIN", "tty1"),
              record(USER_PROCESS, 77, "bob", "tty2")})
            f.write(reinterpret_cast<const char *>(&u), sizeof u);
    }
    std::vector<ZmSessionInfo> list;
    std::string err;
    ASSERT_EQ(zmPlatSessionList(&list, &err, dir.sub("utmp"), dir.sub("proc")), 1) << err;
    ASSERT_EQ(list.size(), 3u) << "the stale login and the login prompt are no sessions";
    EXPECT_EQ(list[0].id, 0);
    EXPECT_EQ(list[0].terminal, "Console");
    EXPECT_EQ(list[1].id, 1);
    EXPECT_EQ(list[1].user, "ann");
    EXPECT_EQ(list[1].terminal, "pts/0");
    EXPECT_EQ(list[2].id, 2);
    EXPECT_EQ(list[2].user, "bob");

    ASSERT_EQ(zmPlatSessionList(&list, &err, dir.sub("none"), dir.sub("proc")), 1);
    EXPECT_EQ(list.size(), 1u) << "no utmp: the console alone";
    EXPECT_EQ(zmPlatSessionList(&list, &err, dir.path(), dir.sub("proc")), 0) << "a folder cannot be read";
    EXPECT_NE(err, "");
}

// A user and terminal name as Windows could hold them: utmp takes any bytes.
TEST(PlatSessions, NamesHoldNoSeparators)
{
    ZmTempDir dir;
    std::filesystem::create_directories(dir.sub("proc/4242"));
    {
        std::ofstream f(dir.sub("utmp"), std::ios::binary);
        struct utmp u = record(USER_PROCESS, 4242, "e|v\\e\tx", "pts/3\t|");
        f.write(reinterpret_cast<const char *>(&u), sizeof u);
    }
    std::vector<ZmSessionInfo> list;
    std::string err;
    ASSERT_EQ(zmPlatSessionList(&list, &err, dir.sub("utmp"), dir.sub("proc")), 1) << err;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].user, "e_v_e_x");
    EXPECT_EQ(list[1].terminal, "pts/3__");
}
