// An ICA pass over 100 hosts of the ICA peer, and how long the trend builder
// waits for "ica" while a pass runs: a pass probes under the lock, so the
// wait is up to one whole pass. The platform clock runs 1000 times faster so
// that the pass's wait for a later second costs nothing; the probes' socket
// waits are real.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent/netcheck/ica.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "tests/support/icapeer.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"

namespace
{

constexpr int kHosts = 100;

// 100 hosts by name (all the loopback, where the peer greets), once per process.
void icaSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static ZmTempDir home;
    zmHomeSet(home.path().c_str());
    zmLogSetAdvanced(0);
    zmDebugMutexInit();
    zmLogIdInit();
    zmDpQueueInit();
    zmExcludeListInit();
    zmIcaInit();
    zmNetSetResolver([](const std::string &, std::string *dotted) {
        *dotted = "127.0.0.1";
        return 0;
    });
    int port = ZmIcaPeer::shared().port("greeting");
    std::string cfg = "I1:1\n";
    for (int i = 0; i < kHosts; i++)
        cfg += "II:ica" + std::to_string(i) + ".test\t" + std::to_string(port) + "\t60\t-1\t5\n";
    zmIcaParse(cfg.c_str());
}

void makeAllDue()
{
    zmIcaLock("bench");
    for (zmListNode *n = g_zmIcaList.head; n; n = n->next)
        static_cast<zmIcaRec *>(n->data)->nextDue = 0;
    zmIcaUnlock("bench");
}

void BM_IcaPass(benchmark::State &state)
{
    icaSetUp();
    zmPlatClockSetSpeed(1000);
    for (auto _ : state) {
        makeAllDue();
        zmIcaRun();
    }
    state.counters["probes"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kHosts, benchmark::Counter::kIsRate);
    zmFreeMemory(zmIcaTrendPkt());
    zmPlatClockSetSpeed(1);
}
BENCHMARK(BM_IcaPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Passes on their own thread, one second of the platform clock apart as the
// ICA thread runs them; each iteration is one trend build and its wait (the
// time reported), its longest one a counter.
void BM_IcaTrendWaitDuringPasses(benchmark::State &state)
{
    icaSetUp();
    zmPlatClockSetSpeed(1000);
    std::atomic<bool> stop{false};
    std::thread passes([&] {
        while (!stop) {
            makeAllDue();
            zmIcaRun();
            zmPlatSleep(1000);
        }
    });
    double maxMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        zmFreeMemory(zmIcaTrendPkt());
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(waited.count());
        maxMs = std::max(maxMs, waited.count() * 1000);
        // A trend is built once a trend period, not back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    stop = true;
    passes.join();
    state.counters["max_wait_ms"] = maxMs;
    zmPlatClockSetSpeed(1);
}
BENCHMARK(BM_IcaTrendWaitDuringPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

} // namespace
