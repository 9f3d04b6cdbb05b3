#include "common/cabundle.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
const char kKey[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";

class CaBundleTest : public ::testing::Test
{
protected:
    void SetUp() override { zmCaBundleReload(); }
    void TearDown() override { zmCaBundleReload(); }
    ZmTestPlatformRoot root;
};
} // namespace

TEST_F(CaBundleTest, ValueNamesTheBundleElseTheSystemsIsUsed)
{
    struct Case {
        const char *what;
        ZmRegValue value;
        const char *path;
        bool noted;
    } cases[] = {
        {"absent", {}, "", false},
        {"text", zmRegValueSz("/etc/zemra/ca.pem"), "/etc/zemra/ca.pem", false},
        {"empty", zmRegValueSz(""), "", false},
        {"number", zmRegValueDword(1), "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value.type != ZM_REG_NONE) {
            ASSERT_EQ(zmRegSet(kKey, "CaBundle", c.value), ZM_ERROR_SUCCESS);
        }
        zmCaBundleReload();
        EXPECT_EQ(zmCaBundlePath(), c.path);
        EXPECT_EQ(zmCaBundleNote().empty(), !c.noted) << zmCaBundleNote();
    }
}

TEST_F(CaBundleTest, ReadOnceUntilReloaded)
{
    ASSERT_EQ(zmRegSet(kKey, "CaBundle", zmRegValueSz("/first.pem")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmCaBundlePath(), "/first.pem");
    ASSERT_EQ(zmRegSet(kKey, "CaBundle", zmRegValueSz("/second.pem")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmCaBundlePath(), "/first.pem");
    zmCaBundleReload();
    EXPECT_EQ(zmCaBundlePath(), "/second.pem");
}
