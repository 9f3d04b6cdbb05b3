// Input cost rows of the service list, whose size any installer sets: N
// services in the platform's manager, listed as `ksagent -services -l` lists
// them (the agent's list, then its print) and as the robot's `service list`
// command does (its list, then the table it answers). Each run reads the
// hive afresh, as a new process does.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/collect/services.h"
#include "bench/input_cost.h"
#include "common/log.h"
#include "common/sissvc.h"
#include "common/svcctl.h"
#include "robot/procsvc.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

// A platform root holding n stopped services, written as one hive text (a
// create each would cost more than the listing that is timed).
class ServicesRoot
{
public:
    explicit ServicesRoot(int64_t n)
    {
        setenv("ZM_PLATFORM_ROOT", dir_.path().c_str(), 1);
        zmRegFlushCache();
        std::string text = "REGEDIT4\n\n";
        for (int64_t i = 0; i < n; i++) {
            std::string name = "BenchSvc" + std::to_string(i * 7919 % n);
            text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\" + name +
                    "]\n\"Type\"=dword:00000010\n\"Start\"=dword:0000000" + std::to_string(2 + i % 3) +
                    "\n\"ErrorControl\"=dword:00000001\n\"ImagePath\"=\"/opt/bench/" + name +
                    " -service\"\n\"DisplayName\"=\"Bench Service " + std::to_string(i) +
                    "\"\n\"ObjectName\"=\"LocalSystem\"\n\n";
        }
        std::vector<std::string> errors;
        zmRegImport(text, &errors);
        zmLogSetOff(1);
    }
    ~ServicesRoot()
    {
        zmLogSetOff(0);
        zmRegFlushCache();
        unsetenv("ZM_PLATFORM_ROOT");
    }

private:
    ZmTempDir dir_;
};

void ServiceListAgent(benchmark::State &state)
{
    ServicesRoot root(state.range(0));
    ZmTempDir out;
    std::string file = out.sub("services.txt");
    for (auto _ : state) {
        zmRegFlushCache();
        zmServiceManagerReset();
        zmServicesInit();
        zmServicesPrint(file.c_str());
        zmServiceCloseControlManager();
    }
    zmServicesFree();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ServiceListRobot(benchmark::State &state)
{
    ServicesRoot root(state.range(0));
    for (auto _ : state) {
        zmRegFlushCache();
        zmServiceInit();
        std::string text;
        zmServiceListRefresh();
        benchmark::DoNotOptimize(zmServicesPkt("", 0, 0, &text));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(ServiceListAgent, 1000);
ZM_INPUT_COST(ServiceListRobot, 1000);
