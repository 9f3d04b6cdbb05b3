// The remote-control set-up file's text, as the pickup reads it: the PWD it
// takes holds no line end and fits its buffer, and its stored VNC form
// decodes back to its first 8 characters (NULs end it, as in the password).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "robot/remote.h"
#include "robot/remotevnc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string pwd = zmRcSetupPassword(text);
    if (pwd.size() > 255 || (!pwd.empty() && (pwd.back() == '\r' || pwd.back() == '\n')))
        std::abort();
    ZmVncBytes plain = zmVncPasswordDecode(zmVncPasswordForm(pwd));
    ZmVncBytes want{};
    std::memcpy(want.data(), pwd.data(), pwd.size() < 8 ? pwd.size() : 8);
    if (plain != want)
        std::abort();
    return 0;
}
