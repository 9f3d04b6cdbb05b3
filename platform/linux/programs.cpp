#include "zm/platform/programs.h"

#include <cctype>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zm/platform/platform.h"

namespace
{

struct Entry {
    const char *key;
    const char *program; // looked up in $PATH
    bool layer;          // the layer's own tool: first beside the running program
};
const Entry kBuiltIn[] = {
    {"ping", "ping", false},
    {"tracert", "traceroute", false},
    {"netstat", "netstat", false},
    {"shutdown", "shutdown", false}, // the robot's reboot and power off
    {"ipconfig", "zmipconfig", true},
    {"qwinsta", "zmqwinsta", true},
    {"msg", "zmmsg", true},
};

bool isExecutableFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string inPath(const std::string &name)
{
    const char *p = std::getenv("PATH");
    std::string dirs = p ? p : "/usr/local/bin:/usr/bin:/bin";
    for (size_t pos = 0; pos <= dirs.size();) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        std::string cand = (end > pos ? dirs.substr(pos, end - pos) : ".") + "/" + name;
        if (isExecutableFile(cand))
            return cand;
        pos = end + 1;
    }
    return "";
}

// The layer's tools are built and installed beside the programs that use them.
std::string ownFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string exe(path, static_cast<size_t>(n));
    size_t cut = exe.rfind('/');
    return cut == std::string::npos ? "" : exe.substr(0, cut);
}

} // namespace

std::string zmPlatProgramName(const std::string &windowsName)
{
    size_t cut = windowsName.find_last_of("\\/");
    std::string key = cut == std::string::npos ? windowsName : windowsName.substr(cut + 1);
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".exe") == 0)
        key.resize(key.size() - 4);
    return key;
}

std::string zmPlatProgramResolve(const std::string &argv0)
{
    if (argv0.find('/') != std::string::npos && isExecutableFile(argv0))
        return argv0;
    std::string key = zmPlatProgramName(argv0);
    if (key.empty() || key == "." || key == "..")
        return "";
    std::string placed = zmPlatRoot() + "/programs/" + key;
    if (isExecutableFile(placed))
        return placed;
    for (const Entry &e : kBuiltIn) {
        if (key != e.key)
            continue;
        if (e.layer) {
            std::string beside = ownFolder() + "/" + e.program;
            if (isExecutableFile(beside))
                return beside;
        }
        return inPath(e.program);
    }
    return "";
}

bool zmPlatProgramArgv(std::vector<std::string> *argv, const std::string &workDir)
{
    if (argv->empty())
        return false;
    std::string path = zmPlatProgramResolve(argv->front());
    if (!path.empty()) {
        argv->front() = path;
        return true;
    }
    std::string key = zmPlatProgramName(argv->front());
    size_t file = 1;
    if (key == "cscript") {
        auto isSwitch = [](const std::string &a) {
            size_t body = a.find_first_not_of('/');
            return !a.empty() && a[0] == '/' && body != std::string::npos &&
                   a.find('/', body) == std::string::npos;
        };
        while (file < argv->size() && isSwitch((*argv)[file]))
            ++file;
    } else if (key == "cmd") {
        while (file < argv->size() && strcasecmp((*argv)[file].c_str(), "/c") != 0)
            ++file;
        ++file;
    } else {
        return false;
    }
    if (file >= argv->size())
        return false;
    std::string script = (*argv)[file];
    // A relative name is the working folder's file, never one found in $PATH.
    if (script[0] != '/') {
        // Absolute, as the program starts inside workDir.
        std::error_code ec;
        std::string base = std::filesystem::absolute(workDir.empty() ? "." : workDir, ec).string();
        script = (ec ? workDir : base) + "/" + script;
    }
    argv->erase(argv->begin(), argv->begin() + static_cast<long>(file));
    argv->front() = script;
    return true;
}
