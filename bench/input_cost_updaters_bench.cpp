// Input cost rows of the updaters' readers of outside lists: the files other
// programs write for them and what the update server's clients send.
#include <string>

#include "bench/input_cost.h"
#include "common/home.h"
#include "tests/support/testenv.h"
#include "updaters/gatewayUpdate/lists.h"

namespace
{

// A home of its own for the rows that read a file of it; the file is
// written before the timing starts.
class BenchHome
{
public:
    BenchHome() { zmHomeSet(dir_.path().c_str()); }
    ~BenchHome() { zmHomeSet(""); }
    void write(const std::string &rel, const std::string &text) const
    {
        zmTestWriteFile(dir_.sub(rel), text);
    }

private:
    ZmTempDir dir_;
};

// state/updatelist.sta as the gateway machine's agent writes it, reloaded at
// every change of the file while logins wait on the list.
void UpdateListLoad(benchmark::State &state)
{
    BenchHome home;
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "CID-" + std::to_string(100000 + i) + "\r\n";
    home.write("state/updatelist.sta", text);
    zmGwListsInit();
    zmDebugRec *log = nullptr;
    for (auto _ : state)
        zmUpdateListLoad("Update List Changed:\n", &log);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(UpdateListLoad, 16384);
