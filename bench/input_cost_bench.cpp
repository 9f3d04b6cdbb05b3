// Input cost rows of the runtime library's readers of outside files.
#include <string>

#include "bench/input_cost.h"
#include "common/remotecfg.h"

namespace
{

// remote.cfg as a server's configuration reply may leave it: settings and
// lines kept for the rewrite.
void RemoteCfgRead(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "X" + std::to_string(i % 10) + ":value " + std::to_string(i) + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(zmRemoteCfgRead(text, zmRemoteCfgAgentReader));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(RemoteCfgRead, 8192);
