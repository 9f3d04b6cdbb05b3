#include "zm/platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {
thread_local ZmDword t_lastError = 0;

std::string envOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string zmPlatRoot() { return envOr("ZM_PLATFORM_ROOT", "/var/lib/zmplatform"); }
std::string zmPlatProcRoot() { return envOr("ZM_PROC_ROOT", "/proc"); }
std::string zmPlatSysRoot() { return envOr("ZM_SYS_ROOT", "/sys"); }

ZmDword zmPlatGetLastError() { return t_lastError; }
void zmPlatSetLastError(ZmDword code) { t_lastError = code; }

bool zmPlatMakeDirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

void zmPlatSetSafeUmask() { umask(ZM_SAFE_UMASK); }
