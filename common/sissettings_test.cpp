#include "common/sissettings.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
const std::string kKey = "HKLM\\" ZM_SIS_SETTINGS_KEY;

TEST(SisSettings, TextValueElseTheBuiltInWithANote)
{
    ZmTestPlatformRoot root;
    zmSisSettingsReload();
    const std::string builtIn = zmSisDefaultServiceUrl();
    const std::string note =
        "ServiceURL under HKLM\\SOFTWARE\\Tidewell\\Settings is not a text; the built-in "
        "value is used.";
    struct Case {
        const char *what;
        ZmRegValue value;
        std::string url, note;
    } cases[] = {
        {"absent", {}, builtIn, ""},
        {"text", zmRegValueSz("https://cmd.example/ws"), "https://cmd.example/ws", ""},
        {"expandable", zmRegValueSz("https://x.example/", ZM_REG_EXPAND_SZ), "https://x.example/", ""},
        {"cut at its zero", ZmRegValue{ZM_REG_SZ, {'h', 0, 'x', 0}}, "h", ""},
        {"empty", zmRegValueSz(""), builtIn, note},
        {"number", zmRegValueDword(1), builtIn, note},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value.type != ZM_REG_NONE) {
            ASSERT_EQ(zmRegSet(kKey, "ServiceURL", c.value), ZM_ERROR_SUCCESS);
        }
        zmSisSettingsReload();
        EXPECT_EQ(zmSisDefaultServiceUrl(), c.url);
        EXPECT_EQ(zmSisSettingsNote(), c.note);
    }
    zmSisSettingsReload();
}

} // namespace
