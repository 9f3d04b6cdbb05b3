#include "zm/platform/winpath.h"

#include "zm/platform/platform.h"

int zmWinRelPath(const std::string &path, std::string *native, std::string *why)
{
    std::string out = path;
    for (char &c : out)
        if (c == '\\' || c == '/')
            c = ZM_PATH_SEP;
    const char *bad = nullptr;
    if (out.empty())
        bad = "has no name";
    else if (out[0] == ZM_PATH_SEP)
        bad = "is an absolute path";
    bool first = true; // no real part seen yet
    for (size_t at = 0; !bad && at <= out.size();) {
        size_t end = out.find(ZM_PATH_SEP, at);
        if (end == std::string::npos)
            end = out.size();
        std::string_view part(out.data() + at, end - at);
        if (first && part.find(':') != std::string_view::npos)
            bad = "names a drive";
        else if (part == "..")
            bad = "leaves the target folder";
        first = first && (part.empty() || part == ".");
        at = end + 1;
    }
    if (bad) {
        if (why)
            *why = bad;
        return 0;
    }
    *native = std::move(out);
    return 1;
}
