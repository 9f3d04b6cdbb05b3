// The two port checks over a netstat table of 10,000 open sockets (3,000 of
// them listeners, most not allowed), and one services check over 300
// services of the platform's manager (switches AS, AT, At and AE on, one
// configured service): CPU time of each, in steady state after the first
// check raised what it raises.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/collect/collectcfg.h"
#include "agent/collect/ports.h"
#include "agent/collect/services.h"
#include "agent/core/comrec.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/svcctl.h"
#include "zm/platform/clock.h"
#include "zm/platform/scm.h"

namespace
{

// A home and platform root of their own, with logs off and the fake clock.
class BenchHome
{
public:
    explicit BenchHome(const char *tag)
        : dir_((std::filesystem::temp_directory_path() / (std::string(tag) + "." + std::to_string(getpid())))
                   .string())
    {
        std::filesystem::create_directories(dir_ + "/root");
        setenv("ZM_PLATFORM_ROOT", (dir_ + "/root").c_str(), 1);
        zmHomeSet(dir_.c_str());
        zmPlatClockFake(1705320000);
        zmLogSetOff(1);
        zmDpQueueInit();
        zmLogIdInit();
        zmExcludeListInit();
        g_zmAgent.clientId = "CID1";
        g_zmCollect.firstParse = 1;
        zmCollectCfgReset();
    }
    ~BenchHome()
    {
        zmCollectCfgReset();
        zmPlatClockReal();
        zmLogSetOff(0);
        zmHomeSet("");
        unsetenv("ZM_PLATFORM_ROOT");
        std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
};

} // namespace

static void BM_PortChecks10000Sockets(benchmark::State &state)
{
    BenchHome home("zm_ports_bench");
    std::string cfg = "A0:1\nAN:1\nAn:1\n";
    for (int p = 1000; p < 1050; ++p)
        cfg += "NC:1\t" + std::to_string(p) + "\tTCP\n";
    for (int p = 1000; p < 1020; ++p)
        cfg += "Nc:" + std::to_string(p) + "\tTCP\n";
    zmCollectCfgParse(cfg.c_str());
    zmNetstatInit();
    char err[ZM_ERR_LEN];
    uint32_t local = inet_addr("10.0.0.5");
    for (int i = 0; i < 10000; ++i) {
        if (i < 2000)
            zmNetstatAdd(ZM_NETSTAT_TCP, 0, 1000 + i, 0, 0, ZM_NETSTAT_LISTEN, err);
        else if (i < 3000)
            zmNetstatAdd(ZM_NETSTAT_UDP, 0, 1000 + i, 0, 0, ZM_NETSTAT_LISTEN, err);
        else
            zmNetstatAdd(ZM_NETSTAT_TCP, local, 30000 + i, inet_addr("10.0.1.9"), 443, 1, err);
    }
    auto once = [] {
        char *a =
            zmNetstatCheck(&g_zmAlarmCfg.ports, 1, "20240115120000", "20240115120000", "20240115120000");
        char *b = zmNetstatAllowedCheck(&g_zmAlarmCfg.allowedPorts, 1, "20240115120000", "20240115120000",
                                        "20240115120000");
        zmFreeMemory(a);
        zmFreeMemory(b);
    };
    once();
    for (auto _ : state)
        once();
    state.counters["rows"] = 10000;
    zmPortMonitorsReset();
    zmNetstatInit();
}
BENCHMARK(BM_PortChecks10000Sockets)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

static void BM_ServicesCheck300Services(benchmark::State &state)
{
    BenchHome home("zm_services_bench");
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    for (int i = 0; i < 300; ++i) {
        std::string name = "svc" + std::to_string(i), display = "Bench Service " + std::to_string(i);
        ZmScHandle svc = zmCreateService(
            scm, name.c_str(), display.c_str(), ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS,
            i % 3 ? ZM_SERVICE_DEMAND_START : ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL, "/bin/true",
            nullptr, nullptr, nullptr, nullptr, nullptr);
        zmCloseServiceHandle(svc);
    }
    zmCloseServiceHandle(scm);
    zmCollectCfgParse("A0:1\nAS:1\nAT:1\nAt:1\nAE:1\nAF:0\nSC:Bench Service 1\n");
    zmServiceManagerReset();
    zmServicesInit();
    zmTrendRec trend{};
    auto once = [&] {
        char *lines = zmServicesCheck(&g_zmAlarmCfg, "20240115120000", "20240115120000", 1705320000, 1000,
                                      &g_zmTrendCfg, trend, nullptr, "20240115120000");
        zmFreeMemory(lines);
    };
    once();
    for (auto _ : state)
        once();
    state.counters["services"] = 300;
    zmServicesFree();
    zmServiceCloseControlManager();
}
BENCHMARK(BM_ServicesCheck300Services)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
