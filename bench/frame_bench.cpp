// Frame transport speed: the payload scramble (target: at least 1 GB/s) and
// turning a message into frames and back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/wire/frame.h"

static void BM_WireScramble(benchmark::State &state)
{
    std::string buf(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        zmWireScramble(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WireScramble)->Arg(4095)->Arg(65535)->Arg(1 << 20);

static void BM_FrameEncode(benchmark::State &state)
{
    std::string payload(static_cast<size_t>(state.range(0)), 'm');
    std::vector<char> out;
    out.reserve(payload.size() + payload.size() / ZM_FRAME_CHUNK * ZM_FRAME_HEADER + 64);
    for (auto _ : state) {
        out.clear();
        zmFrameEncode('m', payload.data(), payload.size(), &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameEncode)->Arg(4094)->Arg(1 << 20);

static void BM_FrameReadMessage(benchmark::State &state)
{
    std::string payload(static_cast<size_t>(state.range(0)), 'm');
    std::vector<char> wire;
    zmFrameEncode('m', payload.data(), payload.size(), &wire);
    std::string got, err;
    char cmd = 0;
    for (auto _ : state) {
        ZmMemorySource src(wire.data(), wire.size());
        if (!zmFrameReadMessage(src, &cmd, &got, &err, 1))
            state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameReadMessage)->Arg(1 << 20);
