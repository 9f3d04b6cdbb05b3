// Input cost rows of the updaters' readers of outside lists: the files other
// programs write for them and what the update server's clients send.
#include <string>

#include "bench/input_cost.h"
#include "common/downloadlist.h"
#include "common/home.h"
#include "common/wire/frame.h"
#include "tests/support/testenv.h"
#include "updaters/agentUpdate/components.h"
#include "updaters/core/download.h"
#include "updaters/core/migrate.h"
#include "updaters/core/support.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"
#include "updaters/gatewayUpdate/settings.h"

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

// An update check of a logged-in client naming many bundles, against a full
// bundle list: each pair is looked up as a name to add and as a bundle to
// compare. The client's acknowledgement waits on the socket beforehand.
void UpdateCheckRequest(benchmark::State &state)
{
    BenchHome home;
    std::string cache;
    for (size_t i = 0; i < ZM_BUNDLE_LIST_MAX; ++i)
        cache += "listed" + std::to_string(i) + "-Win32_7\n";
    home.write("state/bundle.sta", cache);
    zmDebugRec *log = nullptr;
    zmBundleListInit(&log);
    zmBundleListLoad();
    zmGwListsInit();
    std::string payload = "CID-BENCH\nHOST\nWin32_7\nStandardServer\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        payload += "asked" + std::to_string(i) + "-Win32_7\n1\n";
    // A loopback connection: [0] the server's end, [1] the client's.
    ZmSocket pair[2] = {ZM_INVALID_SOCKET, ZM_INVALID_SOCKET};
    ZmSocket listener = zmNetListen("127.0.0.1", 0, 1);
    std::string err, peer;
    pair[1] = zmSocketConnectTo("127.0.0.1", zmNetLocalPort(listener), 1, &err);
    pair[0] = zmNetAccept(listener, &peer);
    zmNetClose(listener);
    if (!zmNetIsValid(pair[0]) || !zmNetIsValid(pair[1])) {
        state.SkipWithError("no loopback connection");
        return;
    }
    zmClientSlot slot;
    slot.clientId = "CID-BENCH";
    std::string result;
    for (auto _ : state) {
        zmSocketWriteMessage(pair[1], 'X', "", 0, &err);
        zmUpdateCheckRequest(pair[0], payload, &result, &slot);
        char cmd = 0;
        std::string reply;
        zmSocketReadMessage(pair[1], &cmd, &reply, &err, 1);
    }
    zmNetClose(pair[0]);
    zmNetClose(pair[1]);
    zmBundleListInit(nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// migrate.map as the update web server publishes it, indexed at each pass;
// every record without a URL part then looks its OS id up.
void MigrateMap(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "Win32_" + std::to_string(i) + " agent/p" + std::to_string(i) + "\r\n";
    const std::string last = "Win32_" + std::to_string(state.range(0) - 1);
    for (auto _ : state) {
        zmMigrateMap map(text.c_str());
        benchmark::DoNotOptimize(map.lookup(last));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// state/exts.sta as the agent writes it, read into the agent updater's
// component list at every update check.
void ExtsSta(benchmark::State &state)
{
    BenchHome home;
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "ext" + std::to_string(i) + "\t1.0." + std::to_string(i) + "\r\n";
    home.write("state/exts.sta", text);
    zmComponentList list;
    for (auto _ : state)
        buildComponentList(&list, "Win32_7", "StandardServer", nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// tmp/download/list.txt as the desktop agent writes it for the sister
// updater.
void DownloadList(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += zmDownloadListLine("c" + std::to_string(i) + ".zip", 1000 + static_cast<uint32_t>(i),
                                   "https://web.example/tdwl/c" + std::to_string(i));
    int skipped = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmDownloadListParse(text.c_str(), &skipped));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A support command file as the support web server publishes it.
void SupportCommandLines(benchmark::State &state)
{
    std::string text = "B\r\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "C   zip   logs" + std::to_string(i) + ".zip   log\\sub" + std::to_string(i) + "  \r\n";
    text += "E\r\n";
    std::vector<std::string> lines;
    for (auto _ : state)
        zmSupportCommandLines(text.c_str(), &lines);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// gateway.ini as the gateway manager writes it, with the keys of other
// programs beside the updater's.
void GatewayIniUpdater(benchmark::State &state)
{
    std::string text = "; gateway settings\r\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += (i % 2 ? "updatethreads=" : "key" + std::to_string(i) + "=") + std::to_string(i) + "\r\n";
    for (auto _ : state) {
        zmGwSettings cfg;
        zmCfgParse(text, &cfg);
        benchmark::DoNotOptimize(cfg);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(UpdateListLoad, 16384);
ZM_INPUT_COST(UpdateCheckRequest, 4096);
ZM_INPUT_COST(MigrateMap, 4096);
ZM_INPUT_COST(ExtsSta, 1024);
ZM_INPUT_COST(DownloadList, 4096);
ZM_INPUT_COST(SupportCommandLines, 4096);
ZM_INPUT_COST(GatewayIniUpdater, 8192);
