#include "zm/platform/thread.h"

#include <system_error>
#include <thread>

bool zmCreateThread(std::function<void()> body, std::string *err)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &e) {
        if (err)
            *err = e.code().message();
        return false;
    }
    return true;
}
