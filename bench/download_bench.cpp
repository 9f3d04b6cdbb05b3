// A 64 MB bundle fetched into a file by the updaters' download routine,
// from the web files stand-in: throughput, and the growth of the peak
// resident size, which stays far below the bundle's size because the body
// goes straight to the file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <sys/resource.h>

#include "common/httpget.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"

namespace
{

constexpr size_t kBundleBytes = 64u * 1024 * 1024;

long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_BundleDownloadToFile(benchmark::State &state)
{
    static ZmTempDir dir;
    static ZmHttpPeer web("webfiles.py");
    static bool started = false;
    if (!started) {
        // Written in blocks, so that the bundle never sat in this process.
        zmTestWriteFile(dir.sub("web/update16/agent-Win32_XP.zip"), "");
        std::ofstream out(dir.sub("web/update16/agent-Win32_XP.zip"), std::ios::binary);
        std::string block(1024 * 1024, 'z');
        for (size_t n = 0; n < kBundleBytes; n += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        started = web.start({"--root", dir.sub("web")});
    }
    if (!started) {
        state.SkipWithError("the web files stand-in did not start");
        return;
    }
    std::string url = web.url("/update16/agent-Win32_XP.zip");
    std::string target = dir.sub("tmp/bundle/agent-Win32_XP.zip");
    long before = peakKb();
    for (auto _ : state) {
        std::string err;
        if (!zmHttpGetToFile(url.c_str(), 60, 1, 1, target.c_str(), 1, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBundleBytes));
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peakKb() - before);
}
BENCHMARK(BM_BundleDownloadToFile)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
