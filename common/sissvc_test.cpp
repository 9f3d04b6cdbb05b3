#include "common/sissvc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/svcctl_fixture.h"
#include "zm/platform/launch.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{

// The test service of tests/programs under a name, with its options.
class Services
{
public:
    ~Services()
    {
        for (ZmScHandle svc : all_) {
            ZmServiceStatusProcess st;
            if (zmQueryServiceStatusEx(svc, &st) && st.processId)
                kill(-static_cast<int>(st.processId), SIGKILL);
            zmCloseServiceHandle(svc);
        }
    }
    void create(const char *name, const char *display, std::vector<std::string> options = {})
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        options.insert(options.begin(), zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX);
        std::string image = zmLaunchJoinCommandLine(options);
        ZmScHandle svc = zmCreateService(
            scm, name, display, ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START,
            ZM_SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        zmCloseServiceHandle(scm);
        ASSERT_NE(svc, nullptr) << name;
        all_.push_back(svc);
    }
    static std::string state(const char *name)
    {
        char st[256] = "", err[256] = "";
        return zmServiceStatusText(name, st, err) ? st : std::string("error: ") + err;
    }
    static void waitState(const char *name, const char *want)
    {
        for (int i = 0; i < 1000 && state(name) != want; ++i)
            usleep(10000);
    }

private:
    std::vector<ZmScHandle> all_;
};

// One request by name: its result, its text and the state it leaves.
struct OpCase {
    const char *what, *name;
    int (*op)(const char *, char *);
    int ok;
    const char *text, *stateAfter;
};

void expectOp(const OpCase &c)
{
    char text[256] = "";
    EXPECT_EQ(c.op(c.name, text), c.ok) << c.what;
    EXPECT_STREQ(text, c.text) << c.what;
    if (c.stateAfter) {
        Services::waitState(c.name, c.stateAfter);
        EXPECT_EQ(Services::state(c.name), c.stateAfter) << c.what;
    }
}

} // namespace

class SisServices : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal(); // the services run in real time
        zmServiceReset();
        zmServiceInit();
    }
    void TearDown() override
    {
        zmPlatClockSetSpeed(1);
        zmServiceReset();
        ZmHomeTest::TearDown();
    }
    Services services_;
};

TEST_F(SisServices, StopAndStartInEachState)
{
    services_.create("svcA", "Service Alpha");
    services_.create("svcSlow", "Slow Starter", {"--slow-start", "8000"});
    services_.create("svcLinger", "Lingers", {"--slow-stop", "3000"});
    char text[256];
    const OpCase cases[] = {
        {"missing service", "nosuch", zmServiceStopByName, 0,
         "The specified service does not exist as an installed service.", nullptr},
        {"stopped: already stopped is success", "svcA", zmServiceStopByName, 1, "Stopped Successfully.",
         "Stopped"},
        {"start by display name in another case", "SERVICE ALPHA", zmServiceStartByName, 1,
         "Started Successfully.", "Running"},
        {"start a running one", "svcA", zmServiceStartByName, 1, "Started Successfully.", "Running"},
        {"stop a running one", "svcA", zmServiceStopByName, 1, "Stopped Successfully.", "Stopped"},
        {"restart", "svcA", zmServiceRestartByName, 1, "Restart Successful.", "Running"},
    };
    for (const OpCase &c : cases)
        expectOp(c);
    // The handle's own answer for a running service.
    ZmScHandle h = zmServiceOpenByName("svcA", text);
    ASSERT_NE(h, nullptr) << text;
    EXPECT_EQ(zmServiceStartHandle(h, text), 1);
    EXPECT_STREQ(text, "An instance of the service is already running.");
    zmCloseServiceHandle(h);
    // A service still starting takes no stop control: tried again, then a failure.
    ASSERT_EQ(zmServiceStartByName("svcSlow", text), 1) << text;
    Services::waitState("svcSlow", "Starting");
    EXPECT_EQ(zmServiceStopByName("svcSlow", text), 0);
    EXPECT_STRNE(text, "Stopped Successfully.");
    // A service on its way down counts as stopped.
    ASSERT_EQ(zmServiceStartByName("svcLinger", text), 1) << text;
    Services::waitState("svcLinger", "Running");
    ASSERT_EQ(zmServiceStopByName("svcLinger", text), 1);
    Services::waitState("svcLinger", "Stopping");
    std::strcpy(text, "");
    EXPECT_EQ(zmServiceStopByName("svcLinger", text), 1);
    EXPECT_STREQ(text, "Stopped Successfully.");
}

TEST_F(SisServices, RestartAndStartWaitForAServiceStillStopping)
{
    // 20 times faster: the stop wait's limit is 1.5 s of real time. The
    // services keep the real clock.
    zmPlatClockSetSpeed(20);
    services_.create("svcStopping", "Stops Slowly", {"--slow-stop", "700"});
    services_.create("svcStuck", "Stops Too Slowly", {"--slow-stop", "3000"});
    char text[256];
    const OpCase cases[] = {
        {"restart", "svcStopping", zmServiceRestartByName, 1, "Restart Successful.", "Running"},
        {"start while stopping", "svcStopping", zmServiceStartByName, 1, "Started Successfully.", "Running"},
        {"restart past the limit", "svcStuck", zmServiceRestartByName, 0,
         "The service did not respond to the start or control request in a timely fashion.", nullptr},
    };
    for (const OpCase &c : cases) {
        ASSERT_EQ(zmServiceStartByName(c.name, text), 1) << c.what << ": " << text;
        Services::waitState(c.name, "Running");
        if (c.op == zmServiceStartByName) {
            ASSERT_EQ(zmServiceStopByName(c.name, text), 1) << c.what;
            Services::waitState(c.name, "Stopping");
        }
        expectOp(c);
    }
}

TEST_F(SisServices, StartTypeAndImagePath)
{
    services_.create("svcB", "Bravo");
    char err[256] = "";
    EXPECT_EQ(zmServiceSetStartType("svcB", "disabled", err), 1);
    EXPECT_STREQ(err, "Startup Type changed to disabled.");
    err[0] = '\0';
    EXPECT_EQ(zmServiceSetStartType("svcB", "Disabled", err), 0);
    EXPECT_STREQ(err, "");
    char *dir = zmServiceGetImagePath("svcB");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), zmTestBinDir());
    std::free(dir);
    EXPECT_EQ(zmServiceGetImagePath("nosuch"), nullptr);
}

TEST_F(SisServices, HomeFromTheServiceKeyElseTheCurrentFolder)
{
    auto setHome = [](const char *set, const std::string &value) {
        ZmRegValue v;
        v.type = ZM_REG_SZ;
        v.data.assign(value.begin(), value.end());
        v.data.push_back(0);
        zmRegSet(std::string("HKLM\\SYSTEM\\") + set + "\\Services\\svcH", "home_dir", v);
    };
    zmSetHomeFromService("svcH");
    EXPECT_EQ(zmHomeGet(), zmGetCwd()) << "no key";
    setHome("ControlSet001", path("old"));
    zmSetHomeFromService("svcH");
    EXPECT_EQ(zmHomeGet(), path("old"));
    setHome("CurrentControlSet", path("cur"));
    zmSetHomeFromService("svcH");
    EXPECT_EQ(zmHomeGet(), path("cur")) << "the current set first";
}

// A listing looks at the hive once; the next one sees what another process
// wrote since: a start type it changed and a service it created.
TEST_F(SisServices, TheNextListingSeesWhatAnotherProcessWrote)
{
    services_.create("svc-a", "Svc A");
    auto listed = [] {
        EXPECT_EQ(zmServiceListRefresh(), 1);
        std::string out;
        for (const zmSisServiceRec &s : zmServiceListCopy())
            out += s.name + ":" + std::to_string(s.startType) + " ";
        return out;
    };
    EXPECT_EQ(listed(), "svc-a:3 ");
    ASSERT_TRUE(ZmTestServices::anotherProcessWrites("svc-a", ZM_SERVICE_DISABLED, "svc-b"));
    EXPECT_EQ(listed(), "svc-a:4 svc-b:2 ");
}

// A name that names a service without regard to case (Unicode simple case
// folding, no other mapping) finds that service alone. Only a name that
// names none is taken as a form a result shows (braces as parentheses, '_'
// for what a name cannot hold), which finds every service it stands for.
TEST_F(SisServices, LookupTakesTheExactNameElseTheFormAResultShows)
{
    services_.create("svcBeta", "Agent {beta}");
    services_.create("svcParen", "Agent (beta)");
    services_.create("backup_restore", nullptr);
    services_.create("Backup:Restore", nullptr);
    services_.create("svc:Colon", "Tab\tName");
    services_.create("svcUml", "Ärger-Dienst");
    services_.create("svcPool", "Pool {x}");
    services_.create("svcPipe", "Job|Nightly");
    services_.create("svcJobColon", "Job:Nightly");
    struct Case {
        const char *given, *first;
        std::vector<std::string> all;
    } cases[] = {
        {"Agent {beta}", "svcBeta", {"svcBeta"}},
        {"AGENT (BETA)", "svcParen", {"svcParen"}},
        {"backup_restore", "backup_restore", {"backup_restore"}},
        {"BACKUP:RESTORE", "Backup:Restore", {"Backup:Restore"}},
        {"SVCBETA", "svcBeta", {"svcBeta"}},
        {"ärger-dienst", "svcUml", {"svcUml"}},
        {"ÄRGER-DIENST", "svcUml", {"svcUml"}},
        // No service of that very name: the shown form finds what it stands for.
        {"svc_colon", "svc:Colon", {"svc:Colon"}},
        {"tab_name", "svc:Colon", {"svc:Colon"}},
        {"POOL (X)", "svcPool", {"svcPool"}},
        {"job_nightly", "svcJobColon", {"svcJobColon", "svcPipe"}},
        {"nosuch", "nosuch", {}},
        {"arger-dienst", "arger-dienst", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        char out[256] = "";
        zmServiceLookup(c.given, out);
        EXPECT_STREQ(out, c.first);
        std::vector<std::string> names;
        for (const zmSisServiceRec &s : zmServiceLookupAll(c.given))
            names.push_back(s.name);
        EXPECT_EQ(names, c.all);
    }
}
