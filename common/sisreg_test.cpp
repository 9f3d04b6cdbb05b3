#include "common/sisreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
const char *const kSub = "SOFTWARE\\Tidewell\\Test";
const std::string kKey = std::string("HKLM\\") + kSub;

class SisReg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmPlatClockFake(1700000000);
        zmPlatClockOnSleep([this](int64_t ms) { sleptMs += ms; });
        set("sz", zmRegValueSz("home"));
        set("expand", zmRegValueSz("%TEMP%\\x", ZM_REG_EXPAND_SZ));
        set("inner", ZmRegValue{ZM_REG_SZ, {'a', 'b', 0, 'c', 'd', 0}});
        set("number", zmRegValueDword(513));
        set("t256", zmRegValueSz(std::string(255, 'y')));   // 256 bytes with the zero
        set("t257", zmRegValueSz(std::string(256, 'y')));   // one more
        set("t2048", zmRegValueSz(std::string(2047, 'z'))); // 2048 bytes with the zero
        set("t2049", zmRegValueSz(std::string(2048, 'z')));
    }
    void TearDown() override
    {
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
    }
    static void set(const char *name, const ZmRegValue &v)
    {
        ASSERT_EQ(zmRegSet(kKey, name, v), ZM_ERROR_SUCCESS);
    }

    ZmTestPlatformRoot root;
    int64_t sleptMs = 0;
};

struct TextCase {
    const char *name;
    int ok;
    std::string text;
    int64_t sleptMs; // the retries a failure costs
};

TEST_F(SisReg, ReadStringTakesTextsUpTo2048BytesAtOnce)
{
    const TextCase cases[] = {
        {"sz", 1, "home", 0},  {"expand", 1, "%TEMP%\\x", 0},
        {"inner", 1, "ab", 0}, {"t2048", 1, std::string(2047, 'z'), 0},
        {"t2049", 0, "", 0},   {"number", 0, "", 0},
        {"missing", 0, "", 0},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        sleptMs = 0;
        std::string out = "?";
        EXPECT_EQ(zmRegReadString(kSub, c.name, &out), c.ok);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(sleptMs, c.sleptMs);
    }
    std::string out = "?";
    EXPECT_EQ(zmRegReadString("SOFTWARE\\Tidewell\\None", "sz", &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(SisReg, QueryStringRetriesWhatIsMissingOnly)
{
    const TextCase cases[] = {
        {"sz", 1, "home", 0},     {"inner", 1, "ab", 0}, {"t256", 1, std::string(255, 'y'), 0},
        {"t257", 0, "", 0},   // too long stays too long
        {"number", 0, "", 0}, // no text: no retry
        {"missing", 0, "", 3000},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        sleptMs = 0;
        char *text = zmRegQueryString(ZM_HKEY_LOCAL_MACHINE, kSub, c.name);
        EXPECT_EQ(text != nullptr, c.ok == 1);
        EXPECT_EQ(text ? std::string(text) : "", c.text);
        std::free(text);
        EXPECT_EQ(sleptMs, c.sleptMs);
    }
}

TEST_F(SisReg, ReadValueAndDword)
{
    uint8_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    ASSERT_EQ(zmRegReadValue(ZM_HKEY_LOCAL_MACHINE, kSub, "sz", buf, sizeof buf), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), sizeof buf), std::string("home\0\0\0\0", 8));
    EXPECT_EQ(zmRegReadValue(ZM_HKEY_LOCAL_MACHINE, kSub, "sz", buf, 4), 0); // 5 bytes do not fit
    EXPECT_EQ(sleptMs, 0);
    EXPECT_EQ(zmRegReadValue(ZM_HKEY_LOCAL_MACHINE, kSub, "missing", buf, sizeof buf), 0);
    EXPECT_EQ(sleptMs, 1000);
    EXPECT_EQ(zmRegReadDword(ZM_HKEY_LOCAL_MACHINE, kSub, "number"), 513u);
    EXPECT_EQ(zmRegReadDword(ZM_HKEY_LOCAL_MACHINE, kSub, "sz"), 0u);
}

} // namespace
