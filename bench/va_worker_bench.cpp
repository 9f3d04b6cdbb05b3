// One worker run of a virtual agent whose device has 200 interfaces (snmpd
// on loopback, the interface table, ifName and a forwarding table from the
// test device's table script): integrity, utilization and the profile and
// bandwidth trends, ping off, on the fake clock. CPU time of the process per
// run and the SNMP requests it took (counted in snmpd's log).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vaload.h"
#include "agent/netcheck/vaworker.h"
#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "tests/support/snmppeer_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

const int kPorts = 200;

std::vector<ZmSnmpPeer::Row> deviceRows()
{
    const std::string t = ".1.3.6.1.2.1.2.2.1.";
    std::vector<ZmSnmpPeer::Row> rows;
    for (int i = 1; i <= kPorts; i++) {
        std::string n = std::to_string(i);
        rows.push_back({t + "2." + n, "string", "port" + n});
        rows.push_back({t + "3." + n, "integer", i % 10 ? "6" : "23"});
        rows.push_back({t + "5." + n, "gauge", "100000000"});
        rows.push_back({t + "10." + n, "counter", std::to_string(i * 1000)});
        rows.push_back({t + "16." + n, "counter", std::to_string(i * 2000)});
        rows.push_back({".1.3.6.1.2.1.31.1.1.1.1." + n, "string", "Gi0/" + n});
        rows.push_back({".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77." + n, "integer", n});
    }
    return rows;
}

} // namespace

static void BM_VaWorkerRun200Interfaces(benchmark::State &state)
{
    ZmTestPlatformRoot root;
    ZmTempDir home;
    std::filesystem::create_directories(home.sub("virtualAgents/state"));
    std::filesystem::create_directories(home.sub("virtualAgents/data"));
    if (chdir(home.path().c_str()) != 0) {
        state.SkipWithError("no home");
        return;
    }
    zmHomeSet(home.path().c_str());
    zmPlatClockFake(1705320000);
    zmLogSetOff(1);
    zmDpQueueInit();
    zmLogIdInit();
    g_zmAgent.clientId = "CID1";
    g_zmAgent.varId = "VAR1";
    zmVaInit();
    ZmSnmpPeer peer;
    peer.setTable(deviceRows());
    int port = peer.start(0, {".1.3.6.1.2.1.2.2.1", ".1.3.6.1.2.1.31.1.1.1.1", ".1.3.6.1.2.1.17.4.3.1.2"});
    if (port < 0 || zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "SnmpPort", zmRegValueDword(port)) != 0) {
        state.SkipWithError("the snmpd test device did not start");
        return;
    }
    zmVaCfgRec va;
    va.clientId = "BENCH";
    va.pingHost = va.snmpHost = "127.0.0.1";
    va.community = zmsnmptest::kCommunity;
    zmVaDeviceInit(&va);
    zmVaParseCfg(&va, "T0:300\nVz:0\nVC:20\n");
    zmVaWorkerRec w;
    w.va = &va;
    zmDebugRecAllocate("vaThread0.dbg", &w.log);
    // The first run learns the device and sets the counters' baselines.
    zmVaWorkerRun(&w);
    zmVaDevice &d = va.dev;
    long requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(home.sub("virtualAgents/data"));
        std::filesystem::create_directories(home.sub("virtualAgents/data"));
        zmPlatClockAdvance(600 * 1000);
        d.nextIntegrity = d.nextUtil = 2;
        d.nextTrend = 0;
        int before = peer.requests();
        state.ResumeTiming();
        zmVaWorkerRun(&w);
        state.PauseTiming();
        requests += peer.requests() - before;
        state.ResumeTiming();
    }
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    state.counters["interfaces"] = kPorts;
    state.counters["points"] = static_cast<double>(zmDpQueueCount("virtualAgents/data"));
    zmDebugRecFree(&w.log);
    zmPlatClockReal();
    zmLogSetOff(0);
    zmHomeSet("");
}
BENCHMARK(BM_VaWorkerRun200Interfaces)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);
