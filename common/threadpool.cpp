#include "common/threadpool.h"

#include <system_error>
#include <thread>

#include "common/strings.h"

int zmThreadPoolCreate(int count, void (*makeRecord)(int index), void (*body)(int index), int *started,
                       char *err)
{
    if (started)
        *started = 0;
    for (int i = 0; i < count; ++i) {
        if (makeRecord)
            makeRecord(i);
        try {
            std::thread(body, i).detach();
        } catch (const std::system_error &e) {
            zmErrSet(err, "CreateThread() failed: %d\n", e.code().value());
            return 0;
        }
        if (started)
            *started = i + 1;
    }
    return 1;
}
