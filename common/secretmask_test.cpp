#include "common/secretmask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SecretMask, MasksOfFormsAndPages)
{
    struct Case {
        const char *body, *field, *masked;
    } cases[] = {
        {"p1=a&p2=b%26c&p3=d", "p2", "p1=a&p2=xxxxxxxxxxxx&p3=d"},
        {"p1=a&p4=", "p4", "p1=a&p4=xxxxxxxxxxxx"},
        {"p14=a&p4=b", "p4", "p14=a&p4=xxxxxxxxxxxx"},
        {"p1=a", "", "p1=a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmMaskFormField(c.body, c.field), c.masked) << c.body;
    EXPECT_EQ(zmMaskElement("<a><RobotSecret>s</RobotSecret><RobotSecret>t", "RobotSecret"),
              "<a><RobotSecret>xxxxxxxxxxxx</RobotSecret><RobotSecret>xxxxxxxxxxxx");
}

TEST(SecretMask, RegistrationNamesNoSecret)
{
    EXPECT_EQ(zmRegisterLoginLines("#DEPLOYID#"), std::vector<std::string>{"  Deploy ID = 'xxxxxxxxxxxx'\n"});
    EXPECT_EQ(zmRegisterLoginLines("ann@x.test"),
              (std::vector<std::string>{"  User ID = 'ann@x.test'\n", "  Password = xxxxxxxxxxxx\n"}));
}
