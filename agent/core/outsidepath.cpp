#include "agent/core/outsidepath.h"

#include "zm/platform/platform.h"
#include "zm/platform/winpath.h"

std::string zmOutsideFolder(const std::string &folder)
{
    // Below its root the folder is a path like any other of Windows form.
    size_t rootEnd = folder.find_first_not_of("/\\");
    if (rootEnd == 0 || rootEnd == std::string::npos)
        return "";
    std::string native;
    if (!zmWinRelPath(folder.substr(rootEnd), &native, nullptr))
        return "";
    while (!native.empty() && native.back() == ZM_PATH_SEP)
        native.pop_back();
    return native.empty() ? "" : ZM_PATH_SEP_STR + native;
}
