#include "platform/linux/registry_text.h"

#include <random>

#include <gtest/gtest.h>

namespace
{

const char kBase[] = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n@=\"d \\\"q\\\" \\\\\"\n"
                     "\"S\"=\"text\"\n\"D\"=dword:0000002a\n\"B\"=hex:00,ff,\\\n  10\n"
                     "\"E\"=hex(2):41,00\n\"M\"=hex(7):61,00,00\n\"X\"=hex(1):0a\n\"Gone\"=-\n\n"
                     "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n\n[HKEY_CURRENT_USER\\K]\n\"Q\"=hex(b):01\n"
                     "; comment\n[HKEY_USERS\\.DEFAULT\\Sub]\n";

// All four hives of a text, and their text again as the store writes it.
std::string roundTrip(const std::string &text, std::vector<std::string> *errors)
{
    ZmRegNode hives[ZM_HIVE_COUNT];
    ZmRegParsed p = zmRegParseText(text);
    *errors = p.errors;
    for (const ZmRegOp &op : p.ops)
        zmRegApplyOp(&hives[op.hive], op);
    std::string out = ZM_REG_TEXT_HEADER;
    for (int h = 0; h < ZM_HIVE_COUNT; h++)
        zmRegFormatKey(&out, zmRegHiveName(h), hives[h], true);
    return out;
}

// Whatever a damaged file holds, what the store writes back reads again
// without a complaint and unchanged, so no corruption spreads or grows.
TEST(RegTextTest, DamagedTextLoadsAndWhatIsWrittenBackIsStable)
{
    std::mt19937 rng(20240601);
    const std::string alphabet =
        std::string("\n\r\\\"[]=@-:,;()x0fhexdword ", 27) + std::string(1, '\0') + "\xff";
    std::vector<std::string> errors;
    int damagedReported = 0;
    for (int round = 0; round < 3000; round++) {
        std::string t = kBase;
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !t.empty(); edits--) {
            size_t at = rng() % t.size();
            switch (rng() % 4) {
            case 0:
                t[at] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                t.erase(at, 1 + rng() % 8);
                break;
            case 2:
                t.insert(at, 1, alphabet[rng() % alphabet.size()]);
                break;
            default:
                t.resize(at);
            }
        }
        std::string written = roundTrip(t, &errors);
        damagedReported += !errors.empty();
        std::string again = roundTrip(written, &errors);
        ASSERT_TRUE(errors.empty()) << "round " << round << ": " << errors[0] << "\n" << written;
        ASSERT_EQ(again, written) << "round " << round;
    }
    EXPECT_GT(damagedReported, 1000);
}

TEST(RegTextTest, LineNumbersCountEveryPhysicalLine)
{
    ZmRegParsed p = zmRegParseText(
        "REGEDIT4\r\n[HKEY_USERS\\X]\r\n\"A\"=hex:01,\\\r\n  02,\\\r\n  03\r\n\"B\"=hex:0g\r\n");
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].rfind("line 6: value \"B\": ", 0), 0u) << p.errors[0];
    ASSERT_EQ(p.ops.size(), 2u);
    EXPECT_EQ(p.ops[1].value.data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RegTextTest, KeyPathsAndAliases)
{
    struct Case {
        const char *in;
        int hive;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\A\\", ZM_HIVE_HKLM, {"SOFTWARE", "A"}},
        {"hkey_local_machine\\system\\CurrentControlSet\\Services",
         ZM_HIVE_HKLM,
         {"system", "ControlSet001", "Services"}},
        {"HKCU\\SYSTEM\\CurrentControlSet", ZM_HIVE_HKCU, {"SYSTEM", "CurrentControlSet"}},
        {"HKEY_CLASSES_ROOT", ZM_HIVE_HKCR, {}},
        {"HKU\\\\.DEFAULT", ZM_HIVE_HKU, {".DEFAULT"}},
    };
    for (const Case &c : cases) {
        int hive = -1;
        std::vector<std::string> parts;
        ASSERT_TRUE(zmRegSplitPath(c.in, &hive, &parts)) << c.in;
        EXPECT_EQ(hive, c.hive) << c.in;
        EXPECT_EQ(parts, c.parts) << c.in;
    }
    int hive;
    std::vector<std::string> parts;
    EXPECT_FALSE(zmRegSplitPath("HKEY_PERFORMANCE_DATA\\X", &hive, &parts));
    EXPECT_FALSE(zmRegSplitPath("", &hive, &parts));
}

// Keys and value names compare by Unicode simple case folding, keep the case
// they were first written with, and a hive written before loads as it was.
TEST(RegTextTest, NamesFoldCaseBeyondAsciiAndKeepTheirCase)
{
    std::vector<std::string> errors;
    const std::string stored =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tëst]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tëst\\Ärger]\n\"日本\"=\"x\"\n\"Größe\"=\"1\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\xebst]\n\"\xc4\"=\"latin-1\"\n\n";
    EXPECT_EQ(roundTrip(stored, &errors), stored);
    EXPECT_TRUE(errors.empty());

    ZmRegNode hive;
    for (const ZmRegOp &op : zmRegParseText(stored + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TËST\\ärger]\n"
                                                     "\"GRÖSSE\"=\"new\"\n\"GRÖßE\"=\"2\"\n")
                                 .ops)
        zmRegApplyOp(&hive, op);
    const ZmRegNode *key = hive.find({"software", "TËST", "ärger"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, "Ärger");
    ASSERT_NE(key->value(zmRegFold("日本")), nullptr);
    const ZmRegNodeValue *size = key->value(zmRegFold("größe"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->name, "Größe");
    EXPECT_EQ(size->value.data, (std::vector<uint8_t>{'2', 0}));
    EXPECT_NE(key->value(zmRegFold("GRÖSSE")), nullptr) << "ß and SS are two names, as on Windows";
    EXPECT_EQ(key->values.size(), 3u);

    // Look-alikes stay apart: no accent, and bytes that are not UTF-8.
    EXPECT_EQ(hive.find({"SOFTWARE", "Test"}), nullptr);
    ASSERT_NE(hive.find({"SOFTWARE", "T\xebst"}), nullptr);
    EXPECT_EQ(hive.find({"SOFTWARE", "T\xcbst"}), nullptr);
    EXPECT_EQ(hive.find({"SOFTWARE", "T\xebst"})->value(zmRegFold("\xe4")), nullptr);
}

} // namespace
