#include "deskagent/products.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/home_fixture.h"
#include "deskagent/deskstate.h"

namespace
{

class Products : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmMutexInit(&zmMutexProductList, "productList");
        zmProductsReset();
        openLog(&zmDbgDeskAgent, "agent.dbg");
    }
    void TearDown() override
    {
        zmProductsReset();
        zmDebugRecFree(&zmDbgDeskAgent);
        ZmHomeTest::TearDown();
    }
    // Applies a manifest given as one text, split at line feeds.
    zmProductRec *apply(const std::string &text, std::string *err = nullptr)
    {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= text.size()) {
            size_t lf = text.find('\n', at);
            if (lf == std::string::npos) {
                parts.push_back(text.substr(at));
                break;
            }
            parts.push_back(text.substr(at, lf - at));
            at = lf + 1;
        }
        std::vector<char *> lines;
        for (std::string &p : parts)
            lines.push_back(p.data());
        char buffer[256] = "";
        zmProductRec *rec = zmProductParseManifest(lines.data(), static_cast<int>(lines.size()), buffer);
        if (err)
            *err = buffer;
        return rec;
    }
};

TEST_F(Products, ManifestTable)
{
    const std::string v49(49, 'n'), v50(50, 'n');
    struct Case {
        std::string manifest;
        const char *error; // nullptr: accepted
        const char *name, *exe, *params;
        int runnable;
    } cases[] = {
        {"PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=123|robot.exe\nPARAMS= -a  -b \n", nullptr, "Robot",
         "robot.exe", " -a  -b ", 1},
        {"PRODUCT_ID=C1\r\nPRODUCT_NAME=Robot\r\nEXE=123|robot.exe\r\nPARAMS=-x\r\n", nullptr, "Robot",
         "robot.exe", "-x", 1},
        {"PRODUCT_ID=  C1 \nPRODUCT_NAME=  Two words  \nEXE=1| bin/run \njunk line\nFILE=2|other\n", nullptr,
         "Two words", "bin/run", "", 1},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=robot.exe\n", nullptr, "Robot", "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=1|a|b\n", nullptr, "Robot", "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=" + v49 + "\n", nullptr, v49.c_str(), "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=" + v50 + "\n", "value too long in manifest", "", "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=R\nPARAMS=" + v50 + "\n", "value too long in manifest", "", "", "", 0},
        {"PRODUCT_ID=C1\n", "missing id or namefrom manifest", "", "", "", 0},
        {"PRODUCT_NAME=Robot\n", "missing id or namefrom manifest", "", "", "", 0},
        {"PRODUCT_ID=   \nPRODUCT_NAME=Robot\n", "missing id or namefrom manifest", "", "", "", 0},
        {"", "missing id or namefrom manifest", "", "", "", 0},
        {"PRODUCT_ID=..\nPRODUCT_NAME=R\n", "unsafe id or file name in manifest", "", "", "", 0},
        {"PRODUCT_ID=a/b\nPRODUCT_NAME=R\n", "unsafe id or file name in manifest", "", "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=R\nEXE=1|../x\n", "unsafe id or file name in manifest", "", "", "", 0},
        {"PRODUCT_ID=C1\nPRODUCT_NAME=R\nEXE=1|/bin/sh\n", "unsafe id or file name in manifest", "", "", "",
         0},
    };
    for (Case &c : cases) {
        zmProductsReset();
        std::string err;
        zmProductRec *rec = apply(c.manifest, &err);
        if (c.error) {
            EXPECT_EQ(rec, nullptr) << c.manifest;
            EXPECT_EQ(err, c.error) << c.manifest;
            EXPECT_EQ(zmProductFind("C1"), nullptr) << c.manifest;
            continue;
        }
        ASSERT_NE(rec, nullptr) << c.manifest;
        EXPECT_EQ(zmProductFind("C1"), rec);
        EXPECT_STREQ(rec->name, c.name) << c.manifest;
        EXPECT_STREQ(rec->exe, c.exe) << c.manifest;
        EXPECT_STREQ(rec->params, c.params) << c.manifest;
        EXPECT_EQ(rec->runnable, c.runnable) << c.manifest;
        EXPECT_STREQ(rec->version, "1.0");
        EXPECT_EQ(rec->productionCrc, 0xFFFFFFFFu);
        EXPECT_EQ(rec->versionSend, 1);
    }
}

TEST_F(Products, SameManifestTwiceThenChanged)
{
    const std::string m = "PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=1|r\n";
    zmProductRec *first = apply(m);
    zmProductRec *second = apply(m);
    zmProductRec *third = apply("PRODUCT_ID=C1\nPRODUCT_NAME=Robot\n");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(third->runnable, 0);
    EXPECT_EQ(g_zmProductCount.load(), 1);
    EXPECT_EQ(entries("log/agent.dbg"), "zmProductParseManifest(): Updating product list.\n"
                                        "zmProductListUpdate(): Record has been updated.\n"
                                        "zmProductParseManifest(): Updating product list.\n"
                                        "zmProductListUpdate(): Record remained the same.\n"
                                        "zmProductParseManifest(): Updating product list.\n"
                                        "zmProductListUpdate(): Record has been updated.\n");
}

TEST_F(Products, NamesThatMayBecomePaths)
{
    struct Case {
        const char *name;
        int subdir, safe;
    } cases[] = {
        {"C1", 0, 1},     {"robot.exe", 1, 1}, {"bin/robot", 1, 1}, {"bin/robot", 0, 0},
        {"a/b/c", 1, 0},  {"", 1, 0},          {"..", 0, 0},        {"a/../b", 1, 0},
        {"/etc/x", 1, 0}, {"C:x", 1, 0},       {"a\\b", 1, 0},      {"a\tb", 1, 0},
        {"bin/", 1, 0},   {"./x", 1, 0},       {"x..y", 1, 0},      {"with blank", 1, 1},
    };
    for (Case &c : cases)
        EXPECT_EQ(zmProductNameSafe(c.name, c.subdir), c.safe) << c.name << " " << c.subdir;
}

TEST_F(Products, StartUpScanWithStateFiles)
{
    ASSERT_TRUE(write("products/B0/readme", "x"));
    ASSERT_TRUE(write("products/C1/manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=Robot\nEXE=5|robot\nPARAMS=-s\n"));
    ASSERT_TRUE(write("products/C6/manifest", "PRODUCT_ID=C6\nPRODUCT_NAME=Remote\n"));
    ASSERT_TRUE(write("products/.hidden/manifest", "PRODUCT_ID=H\nPRODUCT_NAME=Hidden\n"));
    ASSERT_TRUE(write("products/D1/manifest/x", "PRODUCT_ID=D1\nPRODUCT_NAME=Locked\n"));
    ASSERT_TRUE(write("products/E1/manifest", "PRODUCT_NAME=NoId\n"));
    ASSERT_TRUE(write("state/product-C1.sta", "C1_2.zip"));
    ASSERT_TRUE(write("production/C1_2.zip", "zip bytes"));
    ASSERT_TRUE(write("state/product-C6.sta", "C6_1.zip"));
    zmLoadProducts();
    EXPECT_EQ(g_zmProductVersionSend.load(), 1);
    zmProductRec *c1 = zmProductFind("C1");
    zmProductRec *c6 = zmProductFind("C6");
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c6, nullptr);
    EXPECT_EQ(zmProductFind("H"), nullptr);
    EXPECT_STREQ(c1->zipName, "C1_2.zip");
    EXPECT_EQ(c1->productionCrc, zmStringCrc32("zip bytes"));
    EXPECT_STREQ(c6->zipName, "C6_1.zip");
    EXPECT_EQ(c6->productionCrc, 0xFFFFFFFFu);
    std::string log = entries("log/agent.dbg");
    auto has = [&](const std::string &text) { return log.find(text) != std::string::npos; };
    EXPECT_EQ(log.find("zmLoadProducts(): Checking if any products are currenly installed.\n"), 0u);
    EXPECT_TRUE(has("zmLoadProducts(): Looking for manifest at '" + path("products/B0/manifest") +
                    "'.\nzmLoadProducts(): INVALID MANIFEST (missing manifest)!!!\n"));
    EXPECT_TRUE(has("zmLoadProducts(): Looking for manifest at '" + path("products/D1/manifest") +
                    "'.\nzmLoadProducts(): INVALID MANIFEST (could not open manifest)!!!\n"));
    EXPECT_TRUE(has("zmLoadProducts(): Looking for manifest at '" + path("products/E1/manifest") +
                    "'.\nzmLoadProducts(): Parsing manifest...\n"
                    "zmLoadProducts(): INVALID MANIFEST (missing id or namefrom manifest)!!!\n"));
    EXPECT_FALSE(has(".hidden"));
    const std::string tail = "zmProductStateRead(): Reading product state files...\n";
    size_t at = log.find(tail);
    ASSERT_NE(at, std::string::npos);
    std::string c1Lines = "zmProductStateRead(): Checking product C1...\n"
                          "zmProductStateRead(): Previous state = 'C1_2.zip'.\n";
    std::string c6Lines = "zmProductStateRead(): Checking product C6...\n"
                          "zmProductStateRead(): Previous state = 'C6_1.zip'.\n";
    char crc[32];
    std::snprintf(crc, sizeof crc, "%lu", static_cast<unsigned long>(zmStringCrc32("zip bytes")));
    auto entry = [](int n, const char *id, const char *name, const char *exe, const char *params,
                    const char *zip, const std::string &sum) {
        return "zmProductLog():    Entry " + std::to_string(n) + ":\n" +
               "zmProductLog():       ID:        '" + id + "'\n" + "zmProductLog():       Name:      '" +
               name + "'\n" + "zmProductLog():       Exe:       '" + exe + "'\n" +
               "zmProductLog():       Params:    '" + params + "'\n" + "zmProductLog():       Zip File:  '" +
               zip + "'\n" + "zmProductLog():       Chksum:    '" + sum + "'\n" +
               "zmProductLog():       Version:   '1.0'\n";
    };
    std::string e1 = entry(0, "C1", "Robot", "robot", "-s", "C1_2.zip", crc);
    std::string e6 = entry(1, "C6", "Remote", "", "", "C6_1.zip", "4294967295");
    EXPECT_EQ(log.substr(at), tail + c1Lines + c6Lines + "zmLoadProducts(): 2 product(s) are installed.\n" +
                                  "zmProductLog(): Product List (zmLoadProducts):\n" + e1 + e6);
}

TEST_F(Products, EmptyHomeAndStateWrite)
{
    zmLoadProducts();
    EXPECT_EQ(entries("log/agent.dbg"), "zmLoadProducts(): Checking if any products are currenly installed.\n"
                                        "zmLoadProducts(): No products are installed right now.\n"
                                        "zmProductLog(): Product List (zmLoadProducts):\n"
                                        "zmProductLog():    none\n");
    zmProductRec *rec = zmProductListUpdate("A1", "Agent", "tdwlagent", "");
    ASSERT_NE(rec, nullptr);
    std::snprintf(rec->zipName, sizeof rec->zipName, "A1_7.zip");
    zmProductStateWrite(1);
    EXPECT_EQ(read("state/product-A1.sta"), "A1_7.zip");
    zmProductsReset();
    zmProductListUpdate("A1", "Agent", "tdwlagent", "");
    zmProductStateRead();
    EXPECT_STREQ(zmProductFind("A1")->zipName, "A1_7.zip");
    EXPECT_EQ(zmProductFind("A1")->productionCrc, 0xFFFFFFFFu);
}

} // namespace
