#include "common/password.h"

#include <gtest/gtest.h>

#include "common/wire/wirekey.h"
#include "tests/support/testenv.h"

namespace
{
class PasswordTest : public ::testing::Test
{
protected:
    void SetUp() override { zmWireKeysReload(); }
    void TearDown() override { zmWireKeysReload(); }
    ZmTestPlatformRoot root;
};
} // namespace

// The server's check accepts exactly what the client's rule builds.
TEST_F(PasswordTest, MatchAcceptsOnlyTheScrambledRule)
{
    const std::string id = "00-1A-2B-3C-4D-5E";
    const std::vector<uint8_t> good = zmPasswordFromId(id, 1);
    ASSERT_EQ(good.size(), 2 * id.size());
    EXPECT_EQ(zmPasswordMatchesId(id, good.data(), good.size()), 1);

    const std::vector<uint8_t> plain = zmPasswordFromId(id, 0);
    std::vector<uint8_t> flipped = good;
    flipped.back() ^= 1;
    struct Case {
        const char *what;
        std::string id;
        std::vector<uint8_t> pwd;
    } cases[] = {
        {"unscrambled", id, plain},
        {"last byte changed", id, flipped},
        {"one byte short", id, std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"another id", "00-1A-2B-3C-4D-5F", good},
        {"empty id", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmPasswordMatchesId(c.id, c.pwd.data(), c.pwd.size()), 0) << c.what;
}
