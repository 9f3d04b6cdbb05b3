// A read of an event log hands the monitor packed records, each beginning
// with its length: whatever the buffer holds, the walk counts the whole
// records and stops at the first one that is not, never reading past the
// buffer or looping. The buffer is walked once counting every event and once
// looking for the last one seen; the trend text is built from what it counted.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/collect/eventlog.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"

namespace
{

struct Home {
    Home()
    {
        std::string dir =
            (std::filesystem::temp_directory_path() / ("zm_evlog_fuzz." + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir + "/platform");
        zmHomeSet(dir.c_str());
        // Message look-ups go to a registry of its own, which is empty.
        setenv("ZM_PLATFORM_ROOT", (dir + "/platform").c_str(), 1);
        zmLogSetOff(1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(zmHomeGet(), ec);
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    std::vector<uint8_t> buf(data, data + size);
    zmEventLogStructRec *log = zmEventLogStructRecAllocate();
    log->name = zmStrDup("System");
    zmAddEventLogRecord(buf.data(), buf.size(), log);
    log->pastLastSeen = 0;
    zmAddEventLogRecord(buf.data(), buf.size(), log);
    zmList logs{};
    zmListAppend(&logs, log);
    char *trend = zmEventLogTrend(&logs, "20240115120000", "20240115120000");
    zmFreeMemory(trend);
    zmListRemove(&logs, logs.head);
    zmEventLogStructRecFree(&log);
    return 0;
}
