// What the selector dialogs read from ks.cfg and the mapping file.
#include <gtest/gtest.h>

#include "managers/agentmanager/localrecords.h"

namespace
{

using Names = std::vector<std::string>;

Names namesOf(const std::vector<ZmSelectorEntry> &entries)
{
    Names n;
    for (const ZmSelectorEntry &e : entries)
        n.push_back(e.name + "=" + e.value);
    return n;
}

TEST(ZmLocalRecordsTest, CfgRecordsInEitherLineEnd)
{
    const std::string uu = "UU:site\thttp://a/\t60\t5\t900\tok\t1\tbad\t0";
    const std::string ii = "II:ica.example\t1494\t60\t800\t4";
    struct Case {
        const char *what;
        std::string text;
        Names urls, icas;
    } cases[] = {
        {"CR LF, other keys between",
         "SV:x\r\n" + uu + "\r\nXX:UU:y\r\n" + ii + "\r\n",
         {"site=http://a/"},
         {"ica.example=1494"}},
        {"LF as the agent keeps it", uu + "\n" + ii + "\n", {"site=http://a/"}, {"ica.example=1494"}},
        {"a last line without line end", ii + "\n" + uu, {"site=http://a/"}, {"ica.example=1494"}},
        {"keys in another case", "uu:site\tu\t1\t2\t3\t4\t5\t6\t7\nii:h\t1\t2\t3\t4\n", {}, {}},
        {"records with fewer fields", "UU:site\tu\t1\t2\t3\t4\t5\t6\nII:h\t1\t2\t3\n", {}, {}},
        {"empty fields count", "UU:\t\t\t\t\t\t\t\t\nII:\t\t\t\t\n", {"="}, {"="}},
        {"nothing", "", {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(namesOf(zmUrlEntries(c.text)), c.urls) << c.what;
        EXPECT_EQ(namesOf(zmIcaEntries(c.text)), c.icas) << c.what;
    }
    std::vector<ZmSelectorEntry> urls = zmUrlEntries(uu + "\r\n");
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].fields, (Names{"site", "http://a/", "60", "5", "900", "ok", "1", "bad", "0"}));
}

TEST(ZmLocalRecordsTest, MappingLinesAndTheFixedOids)
{
    std::vector<ZmSelectorEntry> vas = zmMappingEntries(
        "router\t10.0.0.1\tx\tsecret\r\nshort\t10.0.0.2\tx\n\nswitch\t10.0.0.3\t\tcom\textra");
    ASSERT_EQ(namesOf(vas), (Names{"router=10.0.0.1", "switch=10.0.0.3"}));
    EXPECT_EQ(vas[0].fields[3], "secret");
    EXPECT_EQ(vas[1].fields[3], "com");

    const std::vector<ZmSelectorEntry> &oids = zmCommonOids();
    ASSERT_EQ(oids.size(), 8u);
    EXPECT_EQ(namesOf({oids.front(), oids.back()}),
              (Names{"Profile=.1.3.6.1.2.1.1", "Port to Name=.1.3.6.1.2.1.31.1.1.1.1"}));
}

} // namespace
