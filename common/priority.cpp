#include "common/priority.h"

#include "common/override.h"
#include "common/sishelp.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>

#include "common/log.h"
#include "common/strings.h"

int zmSetPriority(char code)
{
    bool low = code == 'L';
    int nice = low ? ZM_PRIORITY_BELOW_NORMAL : ZM_PRIORITY_NORMAL;
    zmDebugLog(&zmDbgAgent, low ? "zmSetPriority(): Setting process priority to below normal.\n"
                                : "zmSetPriority(): Setting process priority to normal.\n");
    // A priority class covers the whole process, so every thread that runs
    // now gets it; threads started later inherit it from their creator.
    int failed = 0, err = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) {
        failed = setpriority(PRIO_PROCESS, 0, nice) != 0;
        err = errno;
    }
    while (tasks) {
        dirent *entry = readdir(tasks);
        if (!entry)
            break;
        char *end = nullptr;
        long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || *end)
            continue;
        // A thread that ended meanwhile is no failure.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) {
            failed++;
            err = errno;
        }
    }
    if (tasks)
        closedir(tasks);
    if (failed) {
        zmDebugLog(&zmDbgAgent,
                   "zmSetPriority(): Could not set the priority of %d thread(s); errno=%d; errstr: %s\n",
                   failed, err, zmErrnoText(err).c_str());
        return 0;
    }
    return 1;
}

void zmLowPriorityCheck()
{
    static zmTimer timer;
    static int last = -1;
    int64_t now = zmTickSeconds();
    if (!zmTimeIsDue(&timer, now))
        return;
    zmNextTimeAdd(&timer, now, 60);
    int low = zmOverrideExists("setlowpriority", 0);
    if (low == last)
        return;
    last = low;
    zmSetPriority(low ? 'L' : 'N');
}
