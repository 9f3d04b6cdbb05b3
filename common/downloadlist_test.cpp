#include "common/downloadlist.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{

TEST(DownloadList, LinesRoundTripAndRefusals)
{
    std::string text = zmDownloadListLine("c1-xp.zip", 4294967295u, "https://dl.test/c1") +
                       zmDownloadListLine("a1+b.zip", 12, "https://dl.test/a+1/x");
    EXPECT_EQ(text, "c1-xp.zip\t4294967295\thttps://dl.test/c1\na1+b.zip\t12\thttps://dl.test/a+1/x\n");
    std::vector<zmDownloadItem> items = zmDownloadListParse(text.c_str());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].zip, "a1+b.zip");
    EXPECT_EQ(items[1].crc, 12u);
    EXPECT_EQ(items[1].linkBase, "https://dl.test/a+1/x");

    // Values that would corrupt or add lines are never written.
    for (auto [zip, base] : {std::pair{"x.zip+", "https://b"},
                             {"x.zip", "https://b+"},
                             {"x\t.zip", "https://b"},
                             {"x.zip", "https://b\nevil.zip\t1\thttps://e"},
                             {"x.zip", "https://b\r"},
                             {"../x.zip", "https://b"},
                             {"a/x.zip", "https://b"},
                             {"", "https://b"},
                             {"x.zip", ""}})
        EXPECT_EQ(zmDownloadListLine(zip, 1, base), "") << zip << " " << base;

    int skipped = 0;
    items = zmDownloadListParse("two\tfields\n"
                                "a.zip\t1\thttps://b\textra\n"
                                "b.zip\tnot\thttps://b\n"
                                "..\t1\thttps://b\n"
                                "c/d.zip\t1\thttps://b\n"
                                "e\x01.zip\t1\thttps://b\n"
                                "ok.zip\t5\thttps://b\n"
                                "\n"
                                "esc+\ted.zip\t6\thttps://b\n"
                                "tab.zip\t6\thttps://b+\tc\n",
                                &skipped);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].zip, "ok.zip");
    EXPECT_EQ(skipped, 8);
    EXPECT_TRUE(zmDownloadListParse("").empty());
}

} // namespace
