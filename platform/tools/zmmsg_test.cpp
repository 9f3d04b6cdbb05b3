// The layer's msg finds a user's sessions by the name key: the real name, the
// name as the layer hands it up and its shown form reach the same sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "tests/support/testenv.h"

TEST(MsgTool, TheTargetTakesTheKeyOfTheSessionUser)
{
    ZmTestPlatformRoot root;
    ZmTempDir scratch;
    const std::string utmp = scratch.sub("utmp");
    {
        // Logins of a live process (this one) without a terminal.
        std::ofstream f(utmp, std::ios::binary);
        for (const char *user : {"e|v", "Ann", "e_v", "Jürgen", "Jurgen", "b\xe4r"}) {
            struct utmp u = {};
            u.ut_type = USER_PROCESS;
            u.ut_pid = getpid();
            std::strncpy(u.ut_user, user, sizeof u.ut_user);
            f.write(reinterpret_cast<const char *>(&u), sizeof u);
        }
    }
    struct Case {
        std::string target, records;
    } cases[] = {
        {"e|v", "1\te_v\thi\n3\te_v\thi\n"}, // the shown "e_v" stands for both accounts
        {"E_V", "1\te_v\thi\n3\te_v\thi\n"},
        {"ANN", "2\tAnn\thi\n"},
        {"2", "2\tAnn\thi\n"},
        {"JÜRGEN", "4\tJürgen\thi\n"},                 // case beyond ASCII, not the look-alike
        {"B\xef\xbf\xbdR", "6\tb\xef\xbf\xbdr\thi\n"}, // a Latin-1 name in the form it is shown in
    };
    const std::string log = root.path() + "/msg.log";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::remove(log.c_str());
        ZmToolRun run = zmTestRunTool("zmmsg", {"/utmp:" + utmp, c.target, "hi"}, scratch);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(zmTestReadFile(log), c.records);
    }
    ZmToolRun nobody = zmTestRunTool("zmmsg", {"/utmp:" + utmp, "e:w", "hi"}, scratch);
    EXPECT_EQ(nobody.code, 1);
    EXPECT_NE(nobody.err.find("no session for 'e:w'"), std::string::npos) << nobody.err;
}
