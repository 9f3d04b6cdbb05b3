// One pass of 100 URL checks on 10 workers against the HTTP peer: wall time
// and the agent's CPU time per check. With the platform clock 1000 times
// faster the one-second steps of the dispatcher vanish and the figure is
// the cost of the fetches themselves; on the real clock it is the time a
// pass holds "url", which the trend builder may wait for.
#include <benchmark/benchmark.h>

#include <string>
#include <sys/resource.h>

#include "agent/collect/collection.h"
#include "agent/core/cfgbuf.h"
#include "agent/netcheck/url.h"
#include "agent/netcheck/urlthread.h"
#include "common/crc32.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "tests/support/httppeer.h"
#include "zm/platform/clock.h"

namespace
{

constexpr int kChecks = 100;
constexpr int kWorkers = 10;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The URL thread's start with 100 checks of one page, once per process.
void urlSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static ZmTempDir home;
    zmHomeSet(home.path().c_str());
    zmLogSetAdvanced(0);
    zmDebugMutexInit();
    zmCrc32TableInit();
    zmCfgBufInit();
    zmLogIdInit();
    zmDpQueueInit();
    zmExcludeListInit();
    zmUrlInit();
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    std::string cfg = "U0:1\nUN:" + std::to_string(kWorkers) + "\n";
    for (int i = 0; i < kChecks; i++)
        cfg += "UU:check" + std::to_string(i) + "\t" + peer.url("/page") +
               "\t60\t5\t-1\tStatus: OK\t1\tError\t0\n";
    zmCfgBufUpdate(cfg.c_str());
    zmCollectWarmupSet(1);
    zmUrlThreadStart();
}

void passOfAllChecks(benchmark::State &state, double clockSpeed)
{
    urlSetUp();
    zmPlatClockSetSpeed(clockSpeed);
    double cpu = 0;
    for (auto _ : state) {
        zmUrlLock("bench");
        for (zmListNode *n = g_zmUrlList.head; n; n = n->next)
            static_cast<zmUrlRec *>(n->data)->nextDue = 0;
        zmUrlUnlock("bench");
        double before = cpuSeconds();
        zmUrlThreadPass();
        cpu += cpuSeconds() - before;
    }
    double checks = static_cast<double>(state.iterations()) * kChecks;
    state.counters["cpu_ms_per_check"] = cpu * 1000 / checks;
    state.counters["checks"] = benchmark::Counter(checks, benchmark::Counter::kIsRate);
    zmPlatClockSetSpeed(1);
}

void BM_UrlPassFastClock(benchmark::State &state)
{
    passOfAllChecks(state, 1000);
}
BENCHMARK(BM_UrlPassFastClock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_UrlPassRealClock(benchmark::State &state)
{
    passOfAllChecks(state, 1);
}
BENCHMARK(BM_UrlPassRealClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
