#include "common/wire/wirekey.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
const char kKey[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";

std::string text(const ZmWireKey &k)
{
    return std::string(k.begin(), k.end());
}
std::string text(const ZmPasswordKey &k)
{
    return std::string(k.begin(), k.end());
}

ZmRegValue binary(const std::string &bytes)
{
    ZmRegValue v;
    v.type = ZM_REG_BINARY;
    v.data.assign(bytes.begin(), bytes.end());
    return v;
}

class WireKeyTest : public ::testing::Test
{
protected:
    void SetUp() override { zmWireKeysReload(); }
    void TearDown() override { zmWireKeysReload(); }
    ZmTestPlatformRoot root;
};
} // namespace

TEST_F(WireKeyTest, BuiltInKeysWithoutRegistryValues)
{
    EXPECT_EQ(text(zmWireKey()), "K7s!Qm2#Tz9&Lp");
    EXPECT_EQ(text(zmPasswordKey()), "Rv4$Nc8*Hw1^J");
    EXPECT_EQ(zmWireKeysNote(), "");
}

TEST_F(WireKeyTest, RegistryValuesReplaceTheKeysOnceRead)
{
    ASSERT_EQ(zmRegSet(kKey, "WireKey", zmRegValueSz("abcdefghijklm~")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(kKey, "PasswordKey",
                       binary(std::string("\x01\x00\xff"
                                          "abcdefghij",
                                          13))),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(text(zmWireKey()), "abcdefghijklm~");
    EXPECT_EQ(text(zmPasswordKey()), std::string("\x01\x00\xff"
                                                 "abcdefghij",
                                                 13));
    EXPECT_EQ(zmWireKeysNote(), "");

    // Read once: a later change needs a restart (here: a reload).
    ASSERT_EQ(zmRegSet(kKey, "WireKey", zmRegValueSz("ABCDEFGHIJKLMN")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text(zmWireKey()), "abcdefghijklm~");
    zmWireKeysReload();
    EXPECT_EQ(text(zmWireKey()), "ABCDEFGHIJKLMN");
}

TEST_F(WireKeyTest, MalformedValuesFallBackToTheBuiltInKeys)
{
    struct Case {
        ZmRegValue wire, password;
    } cases[] = {
        {zmRegValueSz("too short"), binary("twelve bytes")},
        {zmRegValueSz("abcdefghijklm\t"), binary("fourteen bytes")},
        {zmRegValueSz("abcdefghijklmn", ZM_REG_EXPAND_SZ), zmRegValueSz("abcdefghijklm")},
        {zmRegValueDword(7), zmRegValueDword(7)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(zmRegSet(kKey, "WireKey", c.wire), ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegSet(kKey, "PasswordKey", c.password), ZM_ERROR_SUCCESS);
        zmWireKeysReload();
        EXPECT_EQ(text(zmWireKey()), "K7s!Qm2#Tz9&Lp");
        EXPECT_EQ(text(zmPasswordKey()), "Rv4$Nc8*Hw1^J");
        std::string note = zmWireKeysNote();
        EXPECT_NE(note.find("WireKey"), std::string::npos) << note;
        EXPECT_NE(note.find("PasswordKey"), std::string::npos) << note;
        // The note names the values, never their content.
        EXPECT_EQ(note.find("abcdefghijklm"), std::string::npos) << note;
    }
}
