// Crash logs are written by whatever crashed: the parser reads any bytes
// from any offset into whole crash entries and moves the offset no further
// than it read, never past the file's end. Each input is one log, parsed
// from its start and then once more from where the first parse stopped.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/collect/drwatson.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"

namespace
{

struct Home {
    std::string log;
    Home()
    {
        std::string dir =
            (std::filesystem::temp_directory_path() / ("zm_drwtsn_fuzz." + std::to_string(getpid())))
                .string();
        std::filesystem::create_directories(dir);
        zmHomeSet(dir.c_str());
        zmLogSetOff(1);
        log = dir + "/drwtsn32.log";
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(zmHomeGet(), ec);
        });
    }
};

void parseFrom(zmDrWtsnCfgRec *rec, size_t size)
{
    zmList crashes{};
    zmDrWtsnParse(rec, &crashes);
    if (rec->offset < 0 || static_cast<size_t>(rec->offset) > size)
        std::abort();
    while (zmListNode *n = crashes.head) {
        auto *crash = static_cast<zmDrWtsnRec *>(n->data);
        zmListRemove(&crashes, n);
        zmDrWtsnRecFree(&crash);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    std::ofstream(home.log, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), size);
    zmDrWtsnCfgRec *rec = zmDrWtsnCfgAllocate();
    rec->path = zmStrDup(home.log.c_str());
    rec->skipExisting = 0;
    parseFrom(rec, size);
    parseFrom(rec, size);
    zmFreeMemory(rec->path);
    zmFreeMemory(rec);
    return 0;
}
