// Input cost rows of the network checks' readers of outside input: the
// server's ICA, URL, gateway-agent, update-list and extension lines, its
// virtual-agent list, its .va files and their folder at start, what an SNMP
// device answers to a virtual agent's walks, and an extension's input file.
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/core/valist.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/extin.h"
#include "agent/netcheck/gwag.h"
#include "agent/netcheck/ica.h"
#include "agent/netcheck/updlist.h"
#include "agent/netcheck/url.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vaintegrity.h"
#include "agent/netcheck/vaload.h"
#include "agent/netcheck/vautil.h"
#include "bench/input_cost.h"
#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"

namespace
{

// An agent home for the modules' logs, once per process; a parse raises
// and clears nothing, so no spool is needed.
void netcheckSetUp()
{
    static ZmTempDir *home = nullptr;
    if (home)
        return;
    home = new ZmTempDir();
    zmHomeSet(home->path().c_str());
    zmLogSetAdvanced(0);
    zmDebugMutexInit();
    zmIcaInit();
    zmUrlInit();
    zmGwAgPingInit();
    zmVaListInit();
}

// Distinct rows of one key: key + "name<i>" + rest.
std::string rows(int64_t n, const char *key, const char *rest)
{
    std::string text;
    for (int64_t i = 0; i < n; ++i)
        text += std::string(key) + "name" + std::to_string(i) + rest + "\n";
    return text;
}

// The ICA hosts of a configuration, into an empty list each time.
void IcaParse(benchmark::State &state)
{
    netcheckSetUp();
    std::string text = "I1:1\n" + rows(state.range(0), "II:", "\t1494\t60\t5\t5");
    for (auto _ : state) {
        zmIcaCfgReset();
        zmIcaParse(text.c_str());
    }
    zmIcaCfgReset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UrlParse(benchmark::State &state)
{
    netcheckSetUp();
    std::string text =
        "U0:1\n" + rows(state.range(0), "UU:", "\thttp://web.test/\t60\t5\t-1\tZM_EMPTY\t0\tZM_EMPTY\t0");
    for (auto _ : state) {
        zmUrlCfgReset();
        zmCfgUrlParse(text.c_str());
    }
    zmUrlCfgReset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The gateway-agent targets of one check: half the names of the last
// configuration leave and as many new ones take their free records.
void gwAgParse(benchmark::State &state, const char *onKey, const char *key, const char *rest,
               void (*parse)(const char *text))
{
    netcheckSetUp();
    int64_t half = state.range(0) / 2;
    std::string on = std::string(onKey) + ":1\n", keep = rows(half, key, rest);
    std::string first = on + keep + rows(half, (std::string(key) + "gone").c_str(), rest);
    std::string second = on + keep + rows(half, (std::string(key) + "new").c_str(), rest);
    for (auto _ : state) {
        zmGwAgPingInit();
        parse(first.c_str());
        parse(second.c_str());
    }
    zmGwAgPingInit();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void GwAgPingParse(benchmark::State &state)
{
    gwAgParse(state, "cl", "cf:", "\t10.0.0.1\t1\t3\t100", zmGwAgPingCfgParse);
}

void GwAgUrlParse(benchmark::State &state)
{
    gwAgParse(state, "U4", "ce:", "\thttp://web.test/\t5\t100", zmGwAgUrlCfgParse);
}

// The server's virtual-agent list, into an empty list each time, with the
// print of the configuration the agent's module hooks into the parse. The
// emptying is not timed: the agent never frees a record. At 65536 and 262144
// devices, as a large server hands them out: a record takes about a
// kilobyte, and the look-ups of a shorter list stay in caches that those of
// a longer one miss.
void VaListParse(benchmark::State &state)
{
    netcheckSetUp();
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "VA" + std::to_string(i) + "\t10.0.0.1\t10.0.0.2\tpublic\n";
    zmVaListSetPrintHook(zmVaCfgPrint);
    for (auto _ : state) {
        state.PauseTiming();
        zmVaListInit();
        state.ResumeTiming();
        zmMutexLock(&g_zmVaMutex, "bench");
        benchmark::DoNotOptimize(zmVaListParse(text));
        zmMutexUnlock(&g_zmVaMutex, "bench");
    }
    zmVaListSetPrintHook(nullptr);
    zmVaListInit();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The virtual-agent folder at start: a .va file for each of N devices, all
// of them present, so that the purge of orphan files keeps every one (from
// 16384 devices on, past the caches).
void VaPurgeOrphanFiles(benchmark::State &state)
{
    netcheckSetUp();
    std::filesystem::create_directories(zmHomePath(ZM_VA_FOLDER));
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) {
        std::string id = "VA" + std::to_string(i);
        text += id + "\t10.0.0.1\t10.0.0.2\tpublic\n";
        zmTestWriteFile(zmVaFilePath(id, ".va"), "T0:300\n");
    }
    zmVaListInit();
    zmMutexLock(&g_zmVaMutex, "bench");
    zmVaListParse(text);
    for (auto &rec : zmVaListEntries())
        zmVaDeviceInit(rec.get());
    for (auto _ : state)
        zmVaPurgeOrphanFiles();
    zmVaListInit();
    zmMutexUnlock(&g_zmVaMutex, "bench");
    std::filesystem::remove_all(zmHomePath(ZM_VA_FOLDER));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A device's walks as the checks take them, into a fresh state each time:
// the interface table (one port per row) for each of a round's five columns
// (type, speed, name, in and out counters), the profile (one value per OID)
// twice; the forwarding table of one port with a MAC per row, twice, half
// of them new the second time.
void VaPortTable(benchmark::State &state)
{
    for (auto _ : state) {
        zmVaCheckState c;
        for (int column = 0; column < 5; ++column)
            for (int64_t i = 0; i < state.range(0); ++i)
                zmVaPort(c, static_cast<int>(i)).speed = 1000;
        benchmark::DoNotOptimize(c.ports.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void VaProfileWalk(benchmark::State &state)
{
    for (auto _ : state) {
        zmVaCheckState c;
        for (int pass = 0; pass < 2; ++pass) {
            zmSnmpProfileMark(c);
            for (int64_t i = 0; i < state.range(0); ++i)
                zmSnmpProfileEntrySet(c, ".1.3.6.1.2.1.1.9.1.3." + std::to_string(i), "value");
        }
        benchmark::DoNotOptimize(c.profile.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string mac(int64_t i)
{
    char text[13];
    std::snprintf(text, sizeof text, "%012llX", static_cast<long long>(i));
    return text;
}

void VaForwardingWalk(benchmark::State &state)
{
    for (auto _ : state) {
        zmVaCheckState c;
        zmVaMapping(c, 1);
        for (int64_t from : {int64_t(0), state.range(0) / 2}) {
            zmSnmpMappingMark(c);
            for (int64_t i = from; i < from + state.range(0); ++i)
                zmSnmpMapEntrySet(c, 1, mac(i));
        }
        benchmark::DoNotOptimize(c.mappings.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UpdateListText(benchmark::State &state)
{
    std::string text = rows(state.range(0), "UP:", "");
    for (auto _ : state)
        benchmark::DoNotOptimize(zmUpdateListText(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Blocks of one extension, a cfg each, into an empty working list each time
// (the folders are made by the first iteration).
void ExtSectionParse(benchmark::State &state)
{
    netcheckSetUp();
    zmExtInit();
    std::string text = "et:3\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += std::string(ZM_EXT_SEPARATOR) + "\nEXT\tcfg" + std::to_string(i) + "\n";
    for (auto _ : state) {
        g_zmExt.tmp.clear();
        zmExtCfgParse("CID1", text);
    }
    g_zmExt.tmp.clear();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A .va file whose port speed override names a port per pair.
void VaCfgParse(benchmark::State &state)
{
    netcheckSetUp();
    zmExtInit();
    std::string text = "T0:300\nVS:";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += (i ? "\t" : "") + std::to_string(i) + "=100";
    text += "\n";
    for (auto _ : state) {
        zmVaCfgRec va;
        va.clientId = "VA1";
        zmVaDeviceInit(&va);
        zmVaParseCfg(&va, text);
        benchmark::DoNotOptimize(va.dev.speedOverrides.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

int dropPoint(const char *, time_t, char, int, const char *, const char *)
{
    return 1;
}

// An input file of trend lines, each of its own time and every fourth of
// its own client id, with meta and profile lines between: read, then its
// points built (and dropped).
void ExtInputFile(benchmark::State &state)
{
    netcheckSetUp();
    zmExtSetDpWriter(dropPoint);
    std::string text = "B\n";
    for (int64_t i = 0; i < state.range(0); ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "TVA%lld\t2024%010lld\tCol\tSub\t1\t1\t1\t0\t1\t1\n",
                      static_cast<long long>(i / 4), static_cast<long long>(i));
        text += line;
        if (i % 8 == 0)
            text += "M\t20240101000000\tCol" + std::to_string(i) + "\tvalue\nPVA" + std::to_string(i / 4) +
                    "\t20240101000000\tApp\t1.0\n";
    }
    text += "E\n";
    zmExtRec ext;
    ext.name = "EXT";
    zmExtClientRec client;
    client.clientId = "CID1";
    client.ext = &ext;
    for (auto _ : state) {
        FILE *f = fmemopen(text.data(), text.size(), "r");
        zmParseInFile(&client, f);
        std::fclose(f);
        zmExtCollectedFlush(&client);
    }
    zmExtSetDpWriter(nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(IcaParse, 4096);
ZM_INPUT_COST(UrlParse, 4096);
ZM_INPUT_COST(GwAgPingParse, 4096);
ZM_INPUT_COST(GwAgUrlParse, 4096);
ZM_INPUT_COST(VaListParse, 65536);
ZM_INPUT_COST(VaPurgeOrphanFiles, 16384);
ZM_INPUT_COST(VaPortTable, 8192);
ZM_INPUT_COST(VaProfileWalk, 4096);
ZM_INPUT_COST(VaForwardingWalk, 4096);
ZM_INPUT_COST(UpdateListText, 16384);
ZM_INPUT_COST(ExtSectionParse, 4096);
ZM_INPUT_COST(VaCfgParse, 16384);
ZM_INPUT_COST(ExtInputFile, 4096);
