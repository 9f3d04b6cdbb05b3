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

TEST_F(CaBundleTest, CapsAreDwordsBesideTheBundleElseOneGib)
{
    struct Case {
        const char *what;
        ZmRegValue value;
        uint64_t cap;
        bool noted;
    } cases[] = {
        {"absent", {}, ZM_CAP_DEFAULT_BYTES, false},
        {"number", zmRegValueDword(4096), 4096, false},
        {"zero", zmRegValueDword(0), ZM_CAP_DEFAULT_BYTES, true},
        {"text", zmRegValueSz("4096"), ZM_CAP_DEFAULT_BYTES, true},
    };
    for (const char *name : {"MaxUnpackBytes", "MaxBundleBytes"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.what);
            zmRegDelete(kKey, "MaxUnpackBytes");
            zmRegDelete(kKey, "MaxBundleBytes");
            if (c.value.type != ZM_REG_NONE) {
                ASSERT_EQ(zmRegSet(kKey, name, c.value), ZM_ERROR_SUCCESS);
            }
            zmCaBundleReload();
            bool unpack = std::string(name) == "MaxUnpackBytes";
            EXPECT_EQ(zmMaxUnpackBytes(), unpack ? c.cap : ZM_CAP_DEFAULT_BYTES);
            EXPECT_EQ(zmMaxBundleBytes(), unpack ? ZM_CAP_DEFAULT_BYTES : c.cap);
            EXPECT_EQ(zmCaBundleNote().find(name) != std::string::npos, c.noted) << zmCaBundleNote();
        }
}
