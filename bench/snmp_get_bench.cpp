// A GET of 500 OIDs from snmpd (loopback, version 2c) in batches of 30, as
// the virtual agents read a device: wall time per GET and the requests it
// took (counted in snmpd's log).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/netcheck/snmp.h"
#include "tests/support/snmppeer_fixture.h"

namespace
{

const int kOids = 500;
const int kBatch = 30;

struct Device {
    ZmTempDir cwd; // the library writes its log into the current folder
    ZmSnmpPeer peer;
    zmSnmpPsc *psc = nullptr;
    bool ok = false;

    Device()
    {
        if (chdir(cwd.path().c_str()) != 0)
            return;
        zmSnmpInit();
        std::vector<ZmSnmpPeer::Row> rows;
        for (int i = 1; i <= kOids; ++i)
            rows.push_back({std::string(zmsnmptest::kTableRoot) + ".5." + std::to_string(i), "integer",
                            std::to_string(i)});
        peer.setTable(rows);
        if (peer.start() <= 0)
            return;
        ok = zmSnmpInitializePSC(&psc, "127.0.0.1", zmsnmptest::kCommunity, "2c", 20, 20, 1, kBatch, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 static_cast<unsigned>(peer.port())) &&
             zmSnmpInitializeSession(psc);
    }
    ~Device() { zmSnmpPscFree(&psc); }

    zmSnmpOidList list() const
    {
        zmSnmpOidList l;
        for (int i = 1; i <= kOids; ++i)
            zmSnmpAddOidToList(&l, std::string(zmsnmptest::kTableRoot) + ".5." + std::to_string(i), "", 0, 0,
                               0);
        return l;
    }
};

void BM_SnmpGet500OidsIn30s(benchmark::State &state)
{
    static Device device;
    if (!device.ok) {
        state.SkipWithError("the snmpd test device did not start");
        return;
    }
    std::string err;
    zmSnmpOidList warm = device.list();
    zmSnmpGet(device.psc, &warm, &err); // starts snmpd's table script
    long requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zmSnmpOidList l = device.list();
        int before = device.peer.requests();
        state.ResumeTiming();
        int rc = zmSnmpGet(device.psc, &l, &err);
        state.PauseTiming();
        if (rc != ZM_SNMP_OK || l.back().value != std::to_string(kOids))
            state.SkipWithError("the GET did not read every value");
        requests += device.peer.requests() - before;
        state.ResumeTiming();
    }
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    state.counters["oids"] = kOids;
}
BENCHMARK(BM_SnmpGet500OidsIn30s)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
