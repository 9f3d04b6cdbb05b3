// One profile run on a machine with 2,000 uninstall entries, as the
// collection thread makes it on every poll: the facts, the scan of the
// uninstall registry (the list already filled, as after the first run), and
// the profile packet. CPU time of the run and the packet's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/collect/apps.h"
#include "agent/collect/profile.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "zm/platform/registry.h"

namespace
{

const int kEntries = 2000;

std::string uninstallEntries()
{
    std::string text = "REGEDIT4\n\n";
    for (int i = 0; i < kEntries; ++i) {
        std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" +
                          std::to_string(100000 + i) + "-APP}]\n";
        text += key + "\"DisplayName\"=\"Application number " + std::to_string(i) + (i % 3 ? " [x64]" : "") +
                "\"\n";
        if (i % 4)
            text += "\"DisplayVersion\"=\"" + std::to_string(i % 17) + "." + std::to_string(i % 5) + ".1\"\n";
        text += "\"InstallLocation\"=\"C:\\\\Program Files\\\\App" + std::to_string(i) + "\"\n\n";
    }
    return text;
}

} // namespace

static void BM_ProfileRun2000UninstallEntries(benchmark::State &state)
{
    std::string dir =
        (std::filesystem::temp_directory_path() / ("zm_profile_bench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir + "/home/state");
    setenv("ZM_PLATFORM_ROOT", (dir + "/platform").c_str(), 1);
    zmHomeSet((dir + "/home").c_str());
    zmLogSetOff(1);
    std::vector<std::string> errors;
    if (zmRegImport(uninstallEntries(), &errors) != ZM_ERROR_SUCCESS) {
        state.SkipWithError("the uninstall entries could not be imported");
        return;
    }
    zmProfileCfgRec cfg{3600, 1, 1, 1, 1};
    zmProfileRec rec;
    zmProfileInit(&rec);
    zmGetProfile(&cfg, &rec); // the first fill
    size_t bytes = 0;
    for (auto _ : state) {
        zmGetProfile(&cfg, &rec);
        char *pkt = buildProfilePkt(&cfg, &rec, "20240115120000", "20240115120000");
        bytes = pkt ? std::strlen(pkt) : 0;
        zmFreeMemory(pkt);
    }
    size_t apps = 0;
    for (zmListNode *n = rec.apps.head; n; n = n->next)
        apps++;
    state.counters["applications"] = static_cast<double>(apps);
    state.counters["packet_bytes"] = static_cast<double>(bytes);
    zmProfileFree(&rec);
    zmLogSetOff(0);
    zmHomeSet("");
    zmRegFlushCache();
    unsetenv("ZM_PLATFORM_ROOT");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProfileRun2000UninstallEntries)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
