#include "zm/platform/osfacts.h"

#include <gtest/gtest.h>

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
