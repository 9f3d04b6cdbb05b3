#include "tests/support/testenv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

ZmTempDir::ZmTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zmtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ZmTempDir::~ZmTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ZmTempDir::sub(const std::string &rel) const { return path_ + "/" + rel; }

ZmTestPlatformRoot::ZmTestPlatformRoot()
{
    if (const char *v = std::getenv("ZM_PLATFORM_ROOT")) {
        saved_ = v;
        hadSaved_ = true;
    }
    setenv("ZM_PLATFORM_ROOT", dir_.path().c_str(), 1);
}

ZmTestPlatformRoot::~ZmTestPlatformRoot()
{
    if (hadSaved_)
        setenv("ZM_PLATFORM_ROOT", saved_.c_str(), 1);
    else
        unsetenv("ZM_PLATFORM_ROOT");
}

bool zmTestWriteFile(const std::string &path, const std::string &content)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string zmTestReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string zmTestBinDir()
{
    const char *v = std::getenv("ZM_BIN_DIR");
    return v ? std::string(v) : std::string("build/bin");
}
