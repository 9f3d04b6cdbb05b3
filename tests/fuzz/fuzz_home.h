// The private agent home of a fuzz target: a folder of this process below
// the temporary folder (removed at exit) with the given subfolders, the fake
// clock (the writers' pauses cost nothing), logging off and the data-point
// queues ready. Returns the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "zm/platform/clock.h"

inline std::string zmFuzzHome(const char *name, std::initializer_list<const char *> folders)
{
    std::string dir =
        (std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid())))
            .string();
    for (const char *f : folders)
        std::filesystem::create_directories(dir + "/" + f);
    zmHomeSet(dir.c_str());
    zmPlatClockFake(1705320000);
    zmLogSetOff(1);
    zmDpQueueInit();
    zmLogIdInit();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(zmHomeGet(), ec);
    });
    return dir;
}
