#include "managers/lib/registryform.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

TEST(RegistryForm, ValuesAsText)
{
    ZmTestPlatformRoot root;
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent";
    ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueSz("/opt/agent")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "minus", zmRegValueDword(0xFFFFFFFF)), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "seven", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "s254", zmRegValueSz(std::string(254, 'a'))), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "s255", zmRegValueSz(std::string(255, 'a'))), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "empty", zmRegValueSz("")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(key, "nodata", ZmRegValue{ZM_REG_BINARY, {}}), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet("HKCU\\Software\\K", "v", zmRegValueSz("user")), ZM_ERROR_SUCCESS);

    ZmRegistryForm reg;
    const std::string sub = "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent";
    struct Case {
        uint32_t root;
        std::string subKey, value, expected;
    } cases[] = {
        {ZM_ROOT_LOCAL_MACHINE, sub, "home_dir", "/opt/agent"},
        {ZM_ROOT_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Services\\Kestrune Agent", "HOME_DIR", "/opt/agent"},
        {ZM_ROOT_LOCAL_MACHINE, sub, "minus", "-1"},
        {ZM_ROOT_LOCAL_MACHINE, sub, "seven", "7"},
        {ZM_ROOT_LOCAL_MACHINE, sub, "s254", std::string(254, 'a')},
        {ZM_ROOT_LOCAL_MACHINE, sub, "s255", ""}, // 256 bytes with its zero: too long
        {ZM_ROOT_LOCAL_MACHINE, sub, "empty", ""},
        {ZM_ROOT_LOCAL_MACHINE, sub, "nodata", ""},
        {ZM_ROOT_LOCAL_MACHINE, sub, "missing", ""},
        {ZM_ROOT_LOCAL_MACHINE, "SYSTEM\\ControlSet002\\Services\\Kestrune Agent", "home_dir", ZM_REG_ERROR},
        {ZM_ROOT_CURRENT_USER, "Software\\K", "v", "user"},
        {ZM_ROOT_CURRENT_CONFIG, "Software\\K", "v", ZM_REG_ERROR}, // a root this system does not keep
        {0x80000007, sub, "home_dir", ""},
        {0x7FFFFFFF, sub, "home_dir", ""},
        {2, sub, "home_dir", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reg.zmRegistryGet(c.root, c.subKey, c.value), c.expected)
            << std::hex << c.root << " " << c.value;
}

} // namespace
