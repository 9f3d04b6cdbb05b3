#include "zm/platform/osfacts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
const char *const kVer = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char *const kProd = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

struct VersionCase {
    const char *name;
    const char *currentVersion; // nullptr: not set
    int majorDword;             // -1: not set
    const char *productType;
    int ok;
    ZmDword major, minor;
    uint8_t productTypeOut;
};

class OsFactsTest : public ::testing::TestWithParam<VersionCase>
{
protected:
    ZmTestPlatformRoot root;
};

TEST_P(OsFactsTest, ReportsTheVersionTheRegistryNames)
{
    const VersionCase &c = GetParam();
    if (c.currentVersion) {
        ASSERT_EQ(zmRegSet(kVer, "CurrentVersion", zmRegValueSz(c.currentVersion)), ZM_ERROR_SUCCESS);
    }
    if (c.majorDword >= 0) {
        ASSERT_EQ(zmRegSet(kVer, "CurrentMajorVersionNumber", zmRegValueDword(c.majorDword)),
                  ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegSet(kVer, "CurrentMinorVersionNumber", zmRegValueDword(0)), ZM_ERROR_SUCCESS);
    }
    if (c.productType) {
        ASSERT_EQ(zmRegSet(kProd, "ProductType", zmRegValueSz(c.productType)), ZM_ERROR_SUCCESS);
    }
    ZmOsVersionInfo v;
    ASSERT_EQ(zmPlatGetVersionEx(&v), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(v.platformId, ZM_VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.productType, c.productTypeOut);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OsFactsTest,
    ::testing::Values(VersionCase{"Default", nullptr, -1, nullptr, 1, 6, 1, ZM_VER_NT_WORKSTATION},
                      VersionCase{"Xp", "5.1", -1, "WinNT", 1, 5, 1, ZM_VER_NT_WORKSTATION},
                      VersionCase{"Server2008R2", "6.1", -1, "ServerNT", 1, 6, 1, ZM_VER_NT_SERVER},
                      VersionCase{"DomainController", "6.0", -1, "LanmanNT", 1, 6, 0,
                                  ZM_VER_NT_DOMAIN_CONTROLLER},
                      // Newer Windows keep "6.3" in CurrentVersion beside the real numbers.
                      VersionCase{"NumbersWin", "6.3", 10, nullptr, 1, 10, 0, ZM_VER_NT_WORKSTATION},
                      VersionCase{"MalformedVersion", "six", -1, nullptr, 0, 0, 0, 0},
                      VersionCase{"UnknownProduct", "6.1", -1, "Toaster", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<VersionCase> &i) { return std::string(i.param.name); });
} // namespace

TEST(OsFactsDirs, WindowsDirectoryFromSystemRootElseUnderThePlatformRoot)
{
    ZmTestPlatformRoot root;
    EXPECT_EQ(zmPlatGetWindowsDirectory(), zmPlatRoot() + "/windows");
    EXPECT_EQ(zmPlatGetSystemDirectory(), zmPlatRoot() + "/windows/system32");
    ASSERT_EQ(zmRegSet(kVer, "SystemRoot", zmRegValueSz("/opt/win/")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmPlatGetWindowsDirectory(), "/opt/win");
    EXPECT_EQ(zmPlatGetSystemDirectory(), "/opt/win/system32");
}

TEST(OsFactsSuite, SuiteMaskFromTheProductSuiteNames)
{
    ZmTestPlatformRoot root;
    ZmOsVersionInfo v;
    ASSERT_EQ(zmPlatGetVersionEx(&v), 1);
    EXPECT_EQ(v.suiteMask, 0);
    EXPECT_EQ(v.extended, 1);
    // Case does not matter; an unknown name adds nothing.
    ASSERT_EQ(zmRegSet(kProd, "ProductSuite", zmRegValueMulti({"enterprise", "Terminal Server", "Toaster"})),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmPlatGetVersionEx(&v), 1);
    EXPECT_EQ(v.suiteMask, ZM_VER_SUITE_ENTERPRISE | ZM_VER_SUITE_TERMINAL);
    // A value of another type is no suite.
    ASSERT_EQ(zmRegSet(kProd, "ProductSuite", zmRegValueSz("Enterprise")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmPlatGetVersionEx(&v), 1);
    EXPECT_EQ(v.suiteMask, 0);
}

TEST(OsFactsSystemInfo, ProcessorCountFromTheOnlineListElseTheLibrary)
{
    ZmTempDir sys;
    setenv("ZM_SYS_ROOT", sys.path().c_str(), 1);
    ZmSystemInfo info;
    for (auto [online, count] : {std::pair{"0-3,6,8-9\n", 7u}, {"0\n", 1u}}) {
        ASSERT_TRUE(zmTestWriteFile(sys.sub("devices/system/cpu/online"), online));
        zmPlatGetSystemInfo(&info);
        EXPECT_EQ(info.processorCount, count) << online;
    }
    // A list that does not read falls back to the count of the C library.
    ASSERT_TRUE(zmTestWriteFile(sys.sub("devices/system/cpu/online"), "lots\n"));
    zmPlatGetSystemInfo(&info);
    EXPECT_EQ(info.processorCount, static_cast<ZmDword>(sysconf(_SC_NPROCESSORS_ONLN)));
    unsetenv("ZM_SYS_ROOT");
    EXPECT_EQ(info.pageSize, static_cast<ZmDword>(sysconf(_SC_PAGESIZE)));
    for (auto [machine, code] : {std::pair{"x86_64", 586u},
                                 {"i686", 586u},
                                 {"i486", 486u},
                                 {"i386", 386u},
                                 {"aarch64", 0u},
                                 {"", 0u}})
        EXPECT_EQ(zmPlatProcessorTypeCode(machine), code) << machine;
}

TEST(OsFactsTimeZone, DaylightNameWhenTheZoneHasRules)
{
    const char *saved = std::getenv("TZ");
    std::string keep = saved ? saved : "";
    // In January too: the name depends on the rules, not on the date.
    for (auto [tz, name] : {std::pair{"UTC0", "UTC"},
                            {"CET-1CEST,M3.5.0,M10.5.0/3", "CEST"},
                            {"EST5EDT", "EDT"},
                            {"JST-9", "JST"}}) {
        setenv("TZ", tz, 1);
        EXPECT_EQ(zmPlatGetTimeZoneName(), name) << tz;
    }
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
