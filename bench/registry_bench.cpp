// Registry speed: a read in a hive of ~1000 values (the agent reads its keys
// often), and a write, which goes through the hive file each time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zm/platform/registry.h"

namespace
{

const char kKey[] = "SOFTWARE\\Bench\\K5";

// A private platform root holding ten keys of a hundred values each.
class BenchRegistry
{
public:
    BenchRegistry()
    {
        char tmpl[] = "/tmp/zmbench-reg-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "/tmp/zmbench-reg";
        setenv("ZM_PLATFORM_ROOT", dir_.c_str(), 1);
        std::string text = "REGEDIT4\n\n";
        for (int k = 0; k < 10; k++) {
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\K" + std::to_string(k) + "]\n";
            for (int v = 0; v < 100; v++)
                text += "\"Value" + std::to_string(v) + "\"=\"C:\\\\Program Files\\\\App\\\\value " +
                        std::to_string(v) + "\"\n";
            text += "\"Count\"=dword:00000000\n\n";
        }
        zmRegImport(text, nullptr);
    }
    ~BenchRegistry()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

void useRegistry()
{
    static BenchRegistry reg;
}

void BM_RegQueryValue(benchmark::State &state)
{
    useRegistry();
    ZmHkey k = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kKey, 0, ZM_KEY_READ, &k) != ZM_ERROR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    uint8_t buf[256];
    for (auto _ : state) {
        ZmDword size = sizeof buf, type = 0;
        ZmLong rc = zmRegQueryValueEx(k, "Value50", &type, buf, &size);
        benchmark::DoNotOptimize(rc);
    }
    zmRegCloseKey(k);
}
BENCHMARK(BM_RegQueryValue);

// As the agent's string reads do it: open, query, close.
void BM_RegOpenQueryClose(benchmark::State &state)
{
    useRegistry();
    uint8_t buf[256];
    for (auto _ : state) {
        ZmHkey k = nullptr;
        ZmDword size = sizeof buf;
        if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kKey, 0, ZM_KEY_QUERY_VALUE, &k) == ZM_ERROR_SUCCESS) {
            benchmark::DoNotOptimize(zmRegQueryValueEx(k, "Value99", nullptr, buf, &size));
            zmRegCloseKey(k);
        }
    }
}
BENCHMARK(BM_RegOpenQueryClose);

// Lock, write the whole hive to a temporary file, sync, rename.
void BM_RegSetValue(benchmark::State &state)
{
    useRegistry();
    ZmHkey k = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kKey, 0, ZM_KEY_ALL_ACCESS, &k) != ZM_ERROR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    ZmDword n = 0;
    for (auto _ : state) {
        ZmRegValue v = zmRegValueDword(n++);
        if (zmRegSetValueEx(k, "Count", v.type, v.data.data(), 4) != ZM_ERROR_SUCCESS) {
            state.SkipWithError("set failed");
            break;
        }
    }
    zmRegCloseKey(k);
}
BENCHMARK(BM_RegSetValue)->Unit(benchmark::kMicrosecond);

} // namespace
