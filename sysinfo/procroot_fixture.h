// Test helpers of the collection: fixture trees of /proc copied into a temp
// folder that the collectors read through $ZM_PROC_ROOT and $ZM_SYS_ROOT.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/home_fixture.h"

inline std::string zmPollFixture(const std::string &name)
{
    const char *src = std::getenv("ZM_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/fixtures/" + name;
}

// A home with a fake clock (ZmHomeTest) and a private /proc and /sys.
class ZmProcRootTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        std::filesystem::create_directories(sys_.sub("block"));
        setenv("ZM_SYS_ROOT", sys_.path().c_str(), 1);
        setenv("ZM_PROC_ROOT", proc_.path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZM_PROC_ROOT");
        unsetenv("ZM_SYS_ROOT");
        ZmHomeTest::TearDown();
    }
    // Copies a fixture tree over the private /proc.
    void overlay(const std::string &name)
    {
        namespace fs = std::filesystem;
        fs::copy(zmPollFixture(name), proc_.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::string proc(const std::string &rel) const { return proc_.sub(rel); }
    std::string sys() const { return sys_.path(); }

private:
    ZmTempDir proc_, sys_;
};
