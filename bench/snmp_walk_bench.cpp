// A walk of a table of 100000 rows (version 2c, loopback) from the test
// stub, which answers each GETNEXT with a run of the next rows: wall time
// per walk, as a virtual agent walks the forwarding table of a big switch.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "agent/netcheck/snmp.h"
#include "tests/support/snmppeer_fixture.h"

namespace
{

const int kRows = 100000;
const char *const kRoot = ".1.3.6.1.4.1.99999.7";

struct Table {
    ZmTempDir cwd; // the library writes its log into the current folder
    ZmSnmpStub stub;
    zmSnmpPsc *psc = nullptr;
    bool ok = false;

    Table()
    {
        if (chdir(cwd.path().c_str()) != 0)
            return;
        zmSnmpInit();
        int port = stub.start("table", {"--root", kRoot, "--rows", std::to_string(kRows)});
        if (port <= 0)
            return;
        ok = zmSnmpInitializePSC(&psc, "127.0.0.1", zmsnmptest::kCommunity, "2c", 50, 50, 1, 30, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 static_cast<unsigned>(port)) &&
             zmSnmpInitializeSession(psc);
    }
    ~Table() { zmSnmpPscFree(&psc); }
};

void BM_SnmpWalkOf100000Rows(benchmark::State &state)
{
    static Table table;
    if (!table.ok) {
        state.SkipWithError("the SNMP stub did not start");
        return;
    }
    std::string err;
    for (auto _ : state) {
        zmSnmpOidList l;
        int rc = zmSnmpWalk(table.psc, &l, kRoot, &err);
        if (rc != ZM_SNMP_OK || l.size() != static_cast<size_t>(kRows))
            state.SkipWithError("the walk did not read every row");
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_SnmpWalkOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
