#include "zm/platform/registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace
{

std::vector<uint8_t> bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A file's permission bits in octal ("0600"), "" when it is missing.
std::string modeOf(const std::string &path)
{
    struct stat st;
    char text[8] = "";
    if (::stat(path.c_str(), &st) == 0)
        std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

// The process's file-creation mask for a scope, as a tool started from a
// shell would inherit it.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t saved_;
};

// The names of the subkeys of an open key, in enumeration order.
std::vector<std::string> subkeysOf(ZmHkey k)
{
    std::vector<std::string> names;
    char name[256];
    ZmDword len = sizeof name;
    for (ZmDword i = 0; zmRegEnumKeyEx(k, i, name, &len) == ZM_ERROR_SUCCESS; i++, len = sizeof name)
        names.emplace_back(name, len);
    return names;
}

// The names of the values of an open key, in enumeration order.
std::vector<std::string> valueNamesOf(ZmHkey k)
{
    std::vector<std::string> names;
    char name[256];
    ZmDword len = sizeof name;
    for (ZmDword i = 0; zmRegEnumValue(k, i, name, &len, nullptr, nullptr, nullptr) == ZM_ERROR_SUCCESS;
         i++, len = sizeof name)
        names.emplace_back(name, len);
    return names;
}

class RegTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        zmRegSetWow64Emulation(false);
        zmRegFlushCache();
        unsetenv("ZM_PROC_ROOT");
        unsetenv("ZM_SYS_ROOT");
    }

    std::string hiveFile(const char *hive = "HKLM") { return root_.path() + "/registry/" + hive + ".reg"; }

    ZmHkey create(const char *path, ZmDword access = ZM_KEY_ALL_ACCESS)
    {
        ZmHkey k = nullptr;
        EXPECT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, path, access, &k, nullptr), ZM_ERROR_SUCCESS)
            << path;
        return k;
    }

    // Reads a value the way callers do: size first, then the data.
    static ZmLong query(ZmHkey k, const char *name, ZmRegValue *out)
    {
        ZmDword size = 0;
        ZmLong rc = zmRegQueryValueEx(k, name, &out->type, nullptr, &size);
        if (rc != ZM_ERROR_SUCCESS)
            return rc;
        out->data.assign(size, 0xEE);
        return zmRegQueryValueEx(k, name, &out->type, out->data.data(), &size);
    }

    static ZmLong set(ZmHkey k, const char *name, ZmDword type, const std::string &data)
    {
        return zmRegSetValueEx(k, name, type, reinterpret_cast<const uint8_t *>(data.data()),
                               static_cast<ZmDword>(data.size()));
    }

    ZmTestPlatformRoot root_;
};

struct TypeCase {
    const char *name;
    ZmDword type;
    std::string data;
};

std::vector<TypeCase> typeCases()
{
    std::string all;
    for (int i = 0; i < 256; i++)
        all.push_back(static_cast<char>(i));
    using namespace std::string_literals;
    return {
        {"Sz", ZM_REG_SZ, "plain text\0"s},
        {"SzQuotes", ZM_REG_SZ, "C:\\dir \"q\" \\\0"s},
        {"Sz8bit", ZM_REG_SZ, "caf\xe9 \xff\0"s},
        {"SzNoZero", ZM_REG_SZ, "abc"s},
        {"SzInnerZero", ZM_REG_SZ, "a\0b\0"s},
        {"SzLines", ZM_REG_SZ, "l1\r\nl2\0"s},
        {"SzNoData", ZM_REG_SZ, ""s},
        {"SzEmpty", ZM_REG_SZ, "\0"s},
        {"Expand", ZM_REG_EXPAND_SZ, "%SystemRoot%\\system32\0"s},
        {"Multi", ZM_REG_MULTI_SZ, "one\0two words\0\0"s},
        {"Dword", ZM_REG_DWORD, "\x78\x56\x34\x12"s},
        {"DwordShort", ZM_REG_DWORD, "\x01\x02"s},
        {"Binary", ZM_REG_BINARY, all},
        {"BinaryEmpty", ZM_REG_BINARY, ""s},
        {"Qword", 11, "\x01\0\0\0\0\0\0\x80"s},
        {"TypeNone", ZM_REG_NONE, "\x05"s},
        {"TypeHigh", 0x12345678, "z"s},
    };
}

TEST_F(RegTest, EveryTypeRoundTripsByteExactThroughTheFile)
{
    ZmHkey k = create("SOFTWARE\\Types");
    for (const TypeCase &c : typeCases())
        ASSERT_EQ(set(k, c.name, c.type, c.data), ZM_ERROR_SUCCESS) << c.name;
    zmRegFlushCache(); // what follows comes from the hive file
    for (const TypeCase &c : typeCases()) {
        ZmRegValue v;
        ASSERT_EQ(query(k, c.name, &v), ZM_ERROR_SUCCESS) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, bytes(c.data)) << c.name;
    }
    EXPECT_TRUE(zmRegLoadWarnings().empty());
    zmRegCloseKey(k);

    // Export, then import into another platform root: the same values again.
    std::string text;
    ASSERT_EQ(zmRegExport("HKLM\\SOFTWARE\\Types", &text), ZM_ERROR_SUCCESS);
    ZmTestPlatformRoot other;
    std::vector<std::string> errors;
    ASSERT_EQ(zmRegImport(text, &errors), ZM_ERROR_SUCCESS);
    EXPECT_TRUE(errors.empty());
    for (const TypeCase &c : typeCases()) {
        ZmRegValue v;
        ASSERT_EQ(zmRegGet("HKEY_LOCAL_MACHINE\\SOFTWARE\\Types", c.name, &v), ZM_ERROR_SUCCESS) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, bytes(c.data)) << c.name;
    }
}

// Canonical text: keys sorted without case, values in the order set, long
// hex data wrapped, the hex(1) form where a string cannot be quoted.
const char kFixture[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\empty key]

[HKEY_LOCAL_MACHINE\SOFTWARE\Types]
@="default \"quoted\" C:\\dir\\"
"Expand"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00
"Multi"=hex(7):61,00,62,63,00,00
"Dword"=dword:12345678
"Binary"=hex:00,01,7f,80,ff
"NoData"=hex:
"NoZero"=hex(1):61,62
"Lines"=hex(1):6c,31,0d,0a,6c,32,00
"Qword"=hex(b):01,00,00,00,00,00,00,00
"ShortDword"=hex(4):01,02
"EmptySz"=""
"name with \"quotes\""="x"
"@"="not the default"
"Long"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a,1b,1c,1d

[HKEY_LOCAL_MACHINE\SYSTEM]

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001]

[HKEY_CURRENT_USER\Software]

[HKEY_CURRENT_USER\Software\Mixed Case]
"Name"="v"

[HKEY_USERS\.DEFAULT]

)";

TEST_F(RegTest, ImportThenExportIsByteForByte)
{
    // A hive that exists (without the keys of a fresh root) on a machine
    // without processor and page-file facts: the export is the import alone.
    ZmTempDir noFacts;
    setenv("ZM_PROC_ROOT", noFacts.path().c_str(), 1);
    ASSERT_TRUE(zmTestWriteFile(hiveFile(), "REGEDIT4\n\n"));
    std::vector<std::string> errors;
    ASSERT_EQ(zmRegImport(kFixture, &errors), ZM_ERROR_SUCCESS);
    EXPECT_TRUE(errors.empty()) << errors[0];
    zmRegFlushCache();
    std::string text;
    ASSERT_EQ(zmRegExport("", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, kFixture);

    ZmRegValue v;
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\Types", "", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("default \"quoted\" C:\\dir\\") + '\0'));
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\Types", "Dword", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueDword(0x12345678).data);
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\Types", "Long", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data.size(), 30u);
    EXPECT_EQ(v.data.back(), 0x1d);
}

TEST_F(RegTest, ImportDeletesKeysAndValuesAndReadsVersion5Text)
{
    ASSERT_EQ(zmRegImport(kFixture, nullptr), ZM_ERROR_SUCCESS);
    const char del[] = "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Types]\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Mixed Case]\n\"name\"=-\n";
    ASSERT_EQ(zmRegImport(del, nullptr), ZM_ERROR_SUCCESS);
    ZmRegValue v;
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Types", "Dword", &v), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegGet("HKCU\\Software\\Mixed Case", "Name", &v), ZM_ERROR_FILE_NOT_FOUND);

    // A version 5 file as regedit saves it: UTF-16 text, UTF-16 string data.
    std::string u8 = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\V5]\r\n"
                     "\"Text\"=\"caf\xc3\xa9\"\r\n\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n";
    std::string u16 = "\xff\xfe";
    for (unsigned char c : u8) {
        // only ASCII and one e-acute in the text above
        if (c == 0xc3)
            continue;
        u16 += static_cast<char>(c == 0xa9 ? 0xe9 : c);
        u16 += '\0';
    }
    ASSERT_EQ(zmRegImport(u16, nullptr), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\V5", "Text", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("caf\xc3\xa9") + '\0'));
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\V5", "Exp", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("%A%") + '\0'));
}

TEST_F(RegTest, NamesCompareWithoutCaseAndKeepTheirCase)
{
    ZmHkey k = create("SOFTWARE\\MixedKey");
    ASSERT_EQ(zmRegSetValueEx(k, "MixedValue", ZM_REG_DWORD, zmRegValueDword(1).data.data(), 4),
              ZM_ERROR_SUCCESS);
    ZmHkey k2 = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "software\\MIXEDKEY", 0, ZM_KEY_ALL_ACCESS, &k2),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSetValueEx(k2, "MIXEDVALUE", ZM_REG_DWORD, zmRegValueDword(2).data.data(), 4),
              ZM_ERROR_SUCCESS);
    ZmHkey sub = create("SOFTWARE\\mixedkey\\Sub");

    char name[64];
    ZmDword len = sizeof name;
    ZmRegValue v;
    v.data.resize(4);
    ZmDword size = 4;
    ASSERT_EQ(zmRegEnumValue(k, 0, name, &len, &v.type, v.data.data(), &size), ZM_ERROR_SUCCESS);
    EXPECT_STREQ(name, "MixedValue");
    EXPECT_EQ(v.data, zmRegValueDword(2).data);
    len = sizeof name;
    EXPECT_EQ(zmRegEnumValue(k, 1, name, &len, nullptr, nullptr, nullptr), ZM_ERROR_NO_MORE_ITEMS);
    std::string text;
    ASSERT_EQ(zmRegExport("hklm\\software", &text), ZM_ERROR_SUCCESS);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\MixedKey\\Sub]"), std::string::npos) << text;
    for (ZmHkey h : {k, k2, sub})
        zmRegCloseKey(h);
}

// A hive written when the folding knew only A-Z (or by a run without ICU):
// two keys, and two values in one key, whose names fold together now.
const char kTwoSpellings[] = "REGEDIT4\n\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Firma\\Ärger]\n"
                             "\"A\"=\"1\"\n"
                             "\"B\"=\"2\"\n\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Firma\\ärger]\n"
                             "\"C\"=\"3\"\n"
                             "\"Größe\"=\"klein\"\n"
                             "\"GRÖßE\"=\"groß\"\n\n";

struct KeptValue {
    const char *key, *name, *data;
};
const KeptValue kKeptValues[] = {
    {"Ärger", "A", "1"},         {"Ärger", "B", "2"},        {"ärger", "C", "3"},
    {"ärger", "Größe", "klein"}, {"ärger", "GRÖßE", "groß"},
};

// Every value of kTwoSpellings, each found under its own names.
void expectEveryValueKept(const char *when)
{
    for (const KeptValue &k : kKeptValues) {
        std::string text;
        EXPECT_EQ(zmRegGetText(std::string("HKLM\\SOFTWARE\\Firma\\") + k.key, k.name, &text),
                  ZM_ERROR_SUCCESS)
            << when << ": " << k.key << " " << k.name;
        EXPECT_EQ(text, k.data) << when << ": " << k.key << " " << k.name;
    }
}

TEST_F(RegTest, NamesThatNowFoldTogetherAreKeptThroughEveryWriteAndNotedOnce)
{
    ASSERT_TRUE(zmTestWriteFile(hiveFile(), kTwoSpellings));
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Other", "x", zmRegValueDword(1)), ZM_ERROR_SUCCESS);
    expectEveryValueKept("after a write");
    zmRegFlushCache();
    expectEveryValueKept("read again");
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Other", "x", zmRegValueDword(2)), ZM_ERROR_SUCCESS);
    zmRegFlushCache();
    expectEveryValueKept("after a second write");

    // A name of exactly those bytes first, then the one it folds to.
    ZmRegValue v;
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Firma\\ärger", "A", &v), ZM_ERROR_FILE_NOT_FOUND);
    std::string text;
    EXPECT_EQ(zmRegGetText("HKLM\\software\\FIRMA\\ÄRGER", "a", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, "1");
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Firma\\ärger", "größe", &text), ZM_ERROR_SUCCESS);

    const std::string log = zmTestReadFile(root_.path() + "/registry/repair.log");
    size_t notes = 0;
    for (size_t at = log.find(" fold to one name; both are kept as written.\n"); at != std::string::npos;
         at = log.find(" fold to one name;", at + 1))
        notes++;
    EXPECT_EQ(notes, 2u) << log;
    EXPECT_NE(log.find("keys \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Firma\\Ärger\" and "), std::string::npos) << log;
    EXPECT_NE(log.find("values \"Größe\" and \"GRÖßE\" of "), std::string::npos) << log;
}

TEST_F(RegTest, NamesThatNowFoldTogetherAreListedDeletedAndExportedEachOnItsOwn)
{
    ASSERT_TRUE(zmTestWriteFile(hiveFile(), kTwoSpellings));
    ZmHkey firma = nullptr, small = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Firma", 0, ZM_KEY_ALL_ACCESS, &firma),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(subkeysOf(firma), (std::vector<std::string>{"Ärger", "ärger"}));
    ASSERT_EQ(zmRegOpenKeyEx(firma, "ärger", 0, ZM_KEY_ALL_ACCESS, &small), ZM_ERROR_SUCCESS);
    EXPECT_EQ(valueNamesOf(small), (std::vector<std::string>{"C", "Größe", "GRÖßE"}));
    std::string exported;
    ASSERT_EQ(zmRegExport("HKLM\\SOFTWARE\\Firma", &exported), ZM_ERROR_SUCCESS);

    // A delete by one exact name takes that one alone.
    ASSERT_EQ(zmRegDeleteValue(small, "GRÖßE"), ZM_ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Firma\\ärger", "Größe", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, "klein");
    ASSERT_EQ(zmRegDeleteKey(firma, "Ärger"), ZM_ERROR_SUCCESS);
    EXPECT_EQ(subkeysOf(firma), (std::vector<std::string>{"ärger"}));
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Firma\\ärger", "C", &text), ZM_ERROR_SUCCESS);

    // The export brings both back whole.
    ASSERT_EQ(zmRegDeleteTree(firma, ""), ZM_ERROR_SUCCESS);
    std::vector<std::string> errors;
    ASSERT_EQ(zmRegImport(exported, &errors), ZM_ERROR_SUCCESS);
    expectEveryValueKept("imported");
    EXPECT_EQ(subkeysOf(firma), (std::vector<std::string>{"Ärger", "ärger"}));
    zmRegCloseKey(small);
    zmRegCloseKey(firma);
}

// What names one key in any case stays one key: sections of a file, a create
// and an import into a key that exists all reach it.
TEST_F(RegTest, SpellingsOfOneNameStayOneKey)
{
    ASSERT_TRUE(zmTestWriteFile(
        hiveFile(), "REGEDIT4\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Firma\\Ärger]\n\"A\"=\"1\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\software\\FIRMA\\Ärger]\n\"a\"=\"2\"\n\"B\"=\"3\"\n\n"));
    ZmHkey k = nullptr;
    ZmDword disposition = 0;
    ASSERT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Firma\\ÄRGER", ZM_KEY_ALL_ACCESS, &k,
                               &disposition),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(disposition, ZM_REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(set(k, "größe", ZM_REG_SZ, std::string("x", 2)), ZM_ERROR_SUCCESS);
    std::vector<std::string> errors;
    ASSERT_EQ(
        zmRegImport(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Firma\\ärger]\n\"GRÖSSE\"=\"y\"\n\"GRÖßE\"=\"z\"\n",
            &errors),
        ZM_ERROR_SUCCESS);
    zmRegFlushCache();
    ZmHkey firma = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Firma", 0, ZM_KEY_READ, &firma),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(subkeysOf(firma), (std::vector<std::string>{"Ärger"}));
    EXPECT_EQ(valueNamesOf(k), (std::vector<std::string>{"A", "B", "größe", "GRÖSSE"}));
    std::string text;
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Firma\\Ärger", "A", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, "2");
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Firma\\Ärger", "größe", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, "z");
    const std::string log = zmTestReadFile(root_.path() + "/registry/repair.log");
    EXPECT_EQ(log.find("fold"), std::string::npos) << log;
    zmRegCloseKey(firma);
    zmRegCloseKey(k);
}

TEST_F(RegTest, CurrentControlSetIsControlSet001)
{
    ZmHkey k = create("SYSTEM\\CurrentControlSet\\Services\\Svc\\");
    ASSERT_EQ(set(k, "ImagePath", ZM_REG_EXPAND_SZ, std::string("/bin/x", 7)), ZM_ERROR_SUCCESS);
    ZmHkey sys = nullptr, svc = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SYSTEM", 0, ZM_KEY_READ, &sys), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegOpenKeyEx(sys, "currentcontrolset\\services\\svc", 0, ZM_KEY_READ, &svc),
              ZM_ERROR_SUCCESS);
    ZmRegValue v;
    EXPECT_EQ(query(svc, "ImagePath", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGet("HKLM\\SYSTEM\\ControlSet001\\Services\\Svc", "ImagePath", &v), ZM_ERROR_SUCCESS);
    ASSERT_EQ(
        zmRegImport(
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Svc]\n\"Start\"=dword:2\n",
            nullptr),
        ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGet("HKLM\\SYSTEM\\ControlSet001\\Services\\Svc", "Start", &v), ZM_ERROR_SUCCESS);
    std::string file = zmTestReadFile(hiveFile());
    EXPECT_EQ(file.find("CurrentControlSet"), std::string::npos) << file;
    for (ZmHkey h : {k, sys, svc})
        zmRegCloseKey(h);
}

TEST_F(RegTest, OpenCreateDeleteWithWindowsResults)
{
    ZmHkey k = nullptr;
    ZmDword disp = 0;
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, ZM_KEY_READ, &k),
              ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    ASSERT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", ZM_KEY_ALL_ACCESS, &k, &disp), 0);
    EXPECT_EQ(disp, ZM_REG_CREATED_NEW_KEY);
    zmRegCloseKey(k);
    ASSERT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, "software\\a\\b\\", ZM_KEY_ALL_ACCESS, &k, &disp), 0);
    EXPECT_EQ(disp, ZM_REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(set(k, "v", ZM_REG_SZ, std::string("x", 2)), ZM_ERROR_SUCCESS);

    ZmHkey ro = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", 0, ZM_KEY_READ, &ro), ZM_ERROR_SUCCESS);
    EXPECT_EQ(set(ro, "v", ZM_REG_SZ, "y"), ZM_ERROR_ACCESS_DENIED);
    EXPECT_EQ(zmRegDeleteValue(ro, "v"), ZM_ERROR_ACCESS_DENIED);

    EXPECT_EQ(zmRegDeleteValue(k, "missing"), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A"), ZM_ERROR_ACCESS_DENIED); // has B
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B"), ZM_ERROR_SUCCESS);
    ZmRegValue v;
    EXPECT_EQ(query(ro, "v", &v), ZM_ERROR_KEY_DELETED);
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B"), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\A"), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, ""), ZM_ERROR_ACCESS_DENIED);

    create("SOFTWARE\\T\\U\\V");
    EXPECT_EQ(zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\T"), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, ZM_KEY_READ, &k),
              ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegCloseKey(ro), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegCloseKey(ro), ZM_ERROR_INVALID_HANDLE);
}

TEST_F(RegTest, EnumerationOrderLengthsAndEnd)
{
    ZmHkey k = create("SOFTWARE\\E");
    for (const char *sub : {"b", "A", "c"})
        zmRegCloseKey(create((std::string("SOFTWARE\\E\\") + sub).c_str()));
    for (const char *val : {"zeta", "Alpha"})
        ASSERT_EQ(set(k, val, ZM_REG_SZ, std::string("12345", 6)), ZM_ERROR_SUCCESS);

    std::vector<std::string> keys;
    char name[16];
    ZmDword len = sizeof name;
    ZmDword i = 0;
    for (; zmRegEnumKeyEx(k, i, name, &len) == ZM_ERROR_SUCCESS; i++, len = sizeof name) {
        EXPECT_EQ(len, 1u); // characters, without the zero
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(zmRegEnumKeyEx(k, 3, name, &len), ZM_ERROR_NO_MORE_ITEMS);

    len = 4; // "zeta" needs 5 with its zero
    EXPECT_EQ(zmRegEnumValue(k, 0, name, &len, nullptr, nullptr, nullptr), ZM_ERROR_MORE_DATA);
    len = 5;
    ZmDword type = 0, size = 0;
    ASSERT_EQ(zmRegEnumValue(k, 0, name, &len, &type, nullptr, &size), ZM_ERROR_SUCCESS);
    EXPECT_STREQ(name, "zeta");
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(type, ZM_REG_SZ);
    EXPECT_EQ(size, 6u);
    uint8_t small[2];
    size = sizeof small;
    len = sizeof name;
    EXPECT_EQ(zmRegEnumValue(k, 1, name, &len, &type, small, &size), ZM_ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    len = sizeof name;
    EXPECT_EQ(zmRegEnumValue(k, 2, name, &len, nullptr, nullptr, nullptr), ZM_ERROR_NO_MORE_ITEMS);
    zmRegCloseKey(k);
}

TEST_F(RegTest, QueryProbesSizeAndReportsMoreData)
{
    ZmHkey k = create("SOFTWARE\\Q");
    ASSERT_EQ(set(k, nullptr, ZM_REG_SZ, std::string("hello", 6)), ZM_ERROR_SUCCESS);
    ZmDword type = 0, size = 0;
    EXPECT_EQ(zmRegQueryValueEx(k, "", &type, nullptr, &size), ZM_ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, ZM_REG_SZ);
    uint8_t buf[8] = {};
    size = 3;
    type = 0;
    EXPECT_EQ(zmRegQueryValueEx(k, nullptr, &type, buf, &size), ZM_ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, ZM_REG_SZ);
    size = 6;
    EXPECT_EQ(zmRegQueryValueEx(k, nullptr, nullptr, buf, &size), ZM_ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "hello");
    EXPECT_EQ(zmRegQueryValueEx(k, nullptr, nullptr, buf, nullptr), ZM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(zmRegQueryValueEx(k, "other", nullptr, nullptr, &size), ZM_ERROR_FILE_NOT_FOUND);
    zmRegCloseKey(k);
}

TEST_F(RegTest, TextValuesUpToTheirFirstZero)
{
    ZmHkey k = create("SOFTWARE\\T");
    struct Case {
        const char *name;
        ZmDword type;
        std::string data;
        size_t most;
        ZmLong rc;
        const char *text; // "?" untouched
    } cases[] = {
        {"sz", ZM_REG_SZ, std::string("home", 5), 8, ZM_ERROR_SUCCESS, "home"},
        {"expand", ZM_REG_EXPAND_SZ, std::string("%TEMP%", 7), 7, ZM_ERROR_SUCCESS, "%TEMP%"},
        {"inner", ZM_REG_SZ, std::string("ab\0cd\0", 6), 8, ZM_ERROR_SUCCESS, "ab"},
        {"bare", ZM_REG_SZ, "bare", 8, ZM_ERROR_SUCCESS, "bare"}, // no zero at all
        {"empty", ZM_REG_SZ, "", 8, ZM_ERROR_SUCCESS, ""},
        {"long", ZM_REG_SZ, std::string("too long", 9), 8, ZM_ERROR_MORE_DATA, "?"},
        {"number", ZM_REG_DWORD, std::string("\1\0\0\0", 4), 8, ZM_ERROR_INVALID_DATA, "?"},
        {"multi", ZM_REG_MULTI_SZ, std::string("a\0b\0\0", 5), 8, ZM_ERROR_INVALID_DATA, "?"},
    };
    for (const auto &c : cases)
        ASSERT_EQ(set(k, c.name, c.type, c.data), ZM_ERROR_SUCCESS) << c.name;
    for (const auto &c : cases) {
        std::string byKey = "?", byPath = "?", anyLength = "?";
        EXPECT_EQ(zmRegQueryText(k, c.name, c.most, &byKey), c.rc) << c.name;
        EXPECT_EQ(byKey, c.text) << c.name;
        // Without a cap, by path and by key alike.
        ZmLong uncapped = c.rc == ZM_ERROR_MORE_DATA ? ZmLong(ZM_ERROR_SUCCESS) : c.rc;
        const char *whole = c.rc == ZM_ERROR_MORE_DATA ? "too long" : c.text;
        EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\T", c.name, &byPath), uncapped) << c.name;
        EXPECT_EQ(byPath, whole) << c.name;
        EXPECT_EQ(zmRegQueryText(k, c.name, &anyLength), uncapped) << c.name;
        EXPECT_EQ(anyLength, whole) << c.name;
    }
    std::string missing = "?";
    EXPECT_EQ(zmRegQueryText(k, "none", 8, &missing), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegQueryText(k, "none", &missing), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\T", "none", &missing), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegGetText("HKLM\\SOFTWARE\\Nowhere", "sz", &missing), ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, "?");
    zmRegCloseKey(k);
}

TEST_F(RegTest, Wow64ViewOnlyWhenEmulated)
{
    ZmRegValue v;
    ZmHkey k = create("SOFTWARE\\App");
    ASSERT_EQ(set(k, "v", ZM_REG_SZ, std::string("64", 3)), ZM_ERROR_SUCCESS);
    zmRegCloseKey(k);

    zmRegSetWow64Emulation(true);
    ZmHkey k32 = nullptr, k64 = nullptr, soft = nullptr, rel = nullptr;
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\App", 0, ZM_KEY_READ, &k32),
              ZM_ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(
        zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\App", 0, ZM_KEY_READ | ZM_KEY_WOW64_64KEY, &k64), 0);
    EXPECT_EQ(query(k64, "v", &v), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\App", ZM_KEY_ALL_ACCESS, &k32, nullptr), 0);
    ASSERT_EQ(set(k32, "v", ZM_REG_SZ, std::string("32", 3)), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\WOW6432Node\\App", "v", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("32", 3)));
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE", 0, ZM_KEY_READ, &soft), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegOpenKeyEx(soft, "App", 0, ZM_KEY_READ, &rel), ZM_ERROR_SUCCESS);
    ASSERT_EQ(query(rel, "v", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("32", 3)));
    for (ZmHkey h : {k32, k64, soft, rel})
        zmRegCloseKey(h);
}

TEST_F(RegTest, ProcessesAndThreadsWritingAtOnceLoseNothing)
{
    zmRegCloseKey(create("SOFTWARE\\Race"));
    const int kProcs = 2, kThreads = 2, kEach = 250;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; t++)
                threads.emplace_back([&, t] {
                    ZmHkey k = nullptr;
                    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, ZM_KEY_ALL_ACCESS, &k) !=
                        0)
                        ok = false;
                    for (int i = 0; i < kEach && ok; i++) {
                        std::string n =
                            "p" + std::to_string(p) + "t" + std::to_string(t) + "v" + std::to_string(i);
                        ok = zmRegSetValueEx(k, n.c_str(), ZM_REG_DWORD, zmRegValueDword(i).data.data(), 4) ==
                             0;
                    }
                    zmRegCloseKey(k);
                });
            for (std::thread &th : threads)
                th.join();
            _exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ZmHkey k = nullptr;
    ASSERT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, ZM_KEY_READ, &k), ZM_ERROR_SUCCESS);
    char name[32];
    ZmDword len = sizeof name, count = 0;
    while (zmRegEnumValue(k, count, name, &len, nullptr, nullptr, nullptr) == ZM_ERROR_SUCCESS)
        count++, len = sizeof name;
    EXPECT_EQ(count, static_cast<ZmDword>(kProcs * kThreads * kEach));
    ZmRegValue v;
    EXPECT_EQ(query(k, "p1t1v249", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueDword(249).data);
    zmRegCloseKey(k);
}

TEST_F(RegTest, BrokenHiveLinesAreReportedAndTheRestLoads)
{
    const std::string broken = "REGEDIT4\n"                                  // 1
                               "\n"                                          // 2
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n"      // 3
                               "\"A\"=\"one\"\n"                             // 4
                               "\"B\"=hex:zz,01\n"                           // 5
                               "garbage line\n"                              // 6
                               "\"C\"=dword:00000002\r\n"                    // 7
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\n"     // 8
                               "\"D\"=\"lost\"\n"                            // 9
                               "[HKEY_CURRENT_USER\\Other]\n"                // 10
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good\\Sub]\n" // 11
                               "\"F\"=\"unterminated\n"                      // 12
                               "\"G\"=\"ok\"\n"                              // 13
                               "\"H\"=dword:123456789\n";                    // 14
    ASSERT_TRUE(zmTestWriteFile(hiveFile(), broken));
    ZmRegValue v;
    for (const char *name : {"A", "C"})
        EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Good", name, &v), ZM_ERROR_SUCCESS) << name;
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Good\\Sub", "G", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Good", "B", &v), ZM_ERROR_FILE_NOT_FOUND);
    std::string all;
    for (const std::string &w : zmRegLoadWarnings())
        all += w + "\n";
    for (int line : {5, 6, 8, 9, 10, 12, 14})
        EXPECT_NE(all.find(hiveFile() + ": line " + std::to_string(line) + ": "), std::string::npos)
            << line << "\n"
            << all;
    for (int line : {3, 4, 7, 11, 13})
        EXPECT_EQ(all.find("line " + std::to_string(line) + ":"), std::string::npos) << line << "\n" << all;

    // The first rewrite keeps the broken text beside the hive.
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Good", "New", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmTestReadFile(hiveFile() + ".bad"), broken);
    zmRegFlushCache();
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Good", "A", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Good", "New", &v), ZM_ERROR_SUCCESS);
    EXPECT_TRUE(zmRegLoadWarnings().empty());
}

TEST_F(RegTest, FailedWriteChangesNothing)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\W", "A", zmRegValueDword(1)), ZM_ERROR_SUCCESS);
    std::string before = zmTestReadFile(hiveFile());
    // A folder where the temporary file must go makes the write fail.
    std::filesystem::create_directory(hiveFile() + ".tmp");
    EXPECT_EQ(zmRegSet("HKLM\\SOFTWARE\\W", "B", zmRegValueDword(2)), ZM_ERROR_CANTWRITE);
    EXPECT_EQ(zmRegSet("HKLM\\SOFTWARE\\W", "A", zmRegValueDword(3)), ZM_ERROR_CANTWRITE);
    ZmHkey k = nullptr;
    EXPECT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\New", ZM_KEY_ALL_ACCESS, &k, nullptr),
              ZM_ERROR_CANTWRITE);
    EXPECT_EQ(zmTestReadFile(hiveFile()), before);
    ZmRegValue v;
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\W", "A", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueDword(1).data);
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\W", "B", &v), ZM_ERROR_FILE_NOT_FOUND);
    std::filesystem::remove(hiveFile() + ".tmp");
    EXPECT_EQ(zmRegSet("HKLM\\SOFTWARE\\W", "B", zmRegValueDword(2)), ZM_ERROR_SUCCESS);

    // No registry folder can be made: writes fail, reads see an empty hive.
    ZmTestPlatformRoot other;
    ASSERT_TRUE(zmTestWriteFile(other.path() + "/registry", "not a folder"));
    EXPECT_EQ(zmRegSet("HKLM\\SOFTWARE\\W", "A", zmRegValueDword(1)), ZM_ERROR_CANTWRITE);
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\W", "A", &v), ZM_ERROR_FILE_NOT_FOUND);
}

TEST_F(RegTest, SeveralValuesAreOneWriteAllOrNone)
{
    const std::string key = "HKLM\\SOFTWARE\\Batch\\New";
    ASSERT_EQ(zmRegSetValues(key, {{"Id", zmRegValueSz("new id", ZM_REG_EXPAND_SZ)},
                                   {"Secret", zmRegValueSz("new secret", ZM_REG_EXPAND_SZ)}}),
              ZM_ERROR_SUCCESS);
    std::string before = zmTestReadFile(hiveFile());
    std::filesystem::create_directory(hiveFile() + ".tmp");
    EXPECT_EQ(zmRegSetValues(key, {{"Id", zmRegValueSz("other id")}, {"Secret", zmRegValueSz("other")}}),
              ZM_ERROR_CANTWRITE);
    EXPECT_EQ(zmRegSetValues(key, {{"Id", zmRegValueSz("x")}, {"bad\nname", zmRegValueSz("y")}}),
              ZM_ERROR_INVALID_PARAMETER);
    std::filesystem::remove(hiveFile() + ".tmp");
    EXPECT_EQ(zmTestReadFile(hiveFile()), before);
    ZmRegValue v;
    ASSERT_EQ(zmRegGet(key, "Id", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.type, ZM_REG_EXPAND_SZ);
    EXPECT_EQ(v.data, zmRegValueSz("new id").data);
    ASSERT_EQ(zmRegGet(key, "Secret", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueSz("new secret").data);
}

TEST_F(RegTest, ReadersSeeChangesOfOtherWriters)
{
    ZmHkey k = create("SOFTWARE\\R");
    ZmRegValue v;
    EXPECT_EQ(query(k, "x", &v), ZM_ERROR_FILE_NOT_FOUND);
    // Another process (here: a hand edit) replaces the file.
    ASSERT_TRUE(
        zmTestWriteFile(hiveFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\R]\n\"x\"=\"new\"\n"));
    ASSERT_EQ(query(k, "x", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, bytes(std::string("new", 4)));
    std::filesystem::remove(hiveFile());
    EXPECT_EQ(query(k, "x", &v), ZM_ERROR_KEY_DELETED);
    zmRegCloseKey(k);
}

} // namespace

// A read pass looks at the file once: what another process writes meanwhile
// is seen once the pass has ended, while a change inside it is still made
// on the file as it is then, and seen by the reads after it.
TEST_F(RegTest, AReadPassLooksAtTheFileOnceAndAChangeWritesOnTheLatest)
{
    ZmHkey k = create("SOFTWARE\\P");
    ASSERT_EQ(set(k, "x", ZM_REG_SZ, std::string("1", 2)), ZM_ERROR_SUCCESS);
    const std::string other = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\P]\n\"x\"=\"2\"\n";
    std::string text;
    {
        ZmRegReadPass pass;
        ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
        EXPECT_EQ(text, "1");
        ASSERT_TRUE(zmTestWriteFile(hiveFile(), other));
        ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
        EXPECT_EQ(text, "1") << "the pass looked at the file already";
    }
    ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
    EXPECT_EQ(text, "2") << "the pass has ended";

    ASSERT_TRUE(zmTestWriteFile(hiveFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\P]\n\"x\"=\"3\"\n"));
    {
        ZmRegReadPass pass;
        ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
        EXPECT_EQ(text, "3");
        ASSERT_TRUE(
            zmTestWriteFile(hiveFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\P]\n\"x\"=\"4\"\n"));
        {
            ZmRegReadPass inner;
            ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
            EXPECT_EQ(text, "3");
        }
        ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
        EXPECT_EQ(text, "3") << "an inner pass that ended leaves the outer one";
        ASSERT_EQ(set(k, "y", ZM_REG_SZ, std::string("5", 2)), ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegQueryText(k, "x", &text), ZM_ERROR_SUCCESS);
        EXPECT_EQ(text, "4") << "the change was made on the file as it was";
    }
    zmRegFlushCache();
    for (const auto &[name, want] : {std::pair{"x", "4"}, std::pair{"y", "5"}}) {
        ASSERT_EQ(zmRegQueryText(k, name, &text), ZM_ERROR_SUCCESS) << name;
        EXPECT_EQ(text, want) << name;
    }
    zmRegCloseKey(k);
}

TEST_F(RegTest, FreshRootHasTheAutostartAndUninstallKeysInBothViews)
{
    const std::string base = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    for (bool wow : {false, true}) {
        zmRegSetWow64Emulation(wow);
        for (const char *key : {"Run", "RunOnce", "Uninstall"}) {
            ZmHkey k = nullptr;
            EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, (base + key).c_str(), 0, ZM_KEY_READ, &k),
                      ZM_ERROR_SUCCESS)
                << key << " wow64 " << wow;
            zmRegCloseKey(k);
        }
        ZmHkey k = nullptr;
        EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, (base + "RunOnceEx").c_str(), 0, ZM_KEY_READ, &k),
                  ZM_ERROR_FILE_NOT_FOUND);
    }
    zmRegSetWow64Emulation(false);
    // Once the hive exists the keys are its own: a deleted one stays deleted.
    ASSERT_EQ(zmRegDelete("HKLM\\" + base + "RunOnce", nullptr), ZM_ERROR_SUCCESS);
    zmRegFlushCache();
    ZmHkey k = nullptr;
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, (base + "RunOnce").c_str(), 0, ZM_KEY_READ, &k),
              ZM_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, (base + "Run").c_str(), 0, ZM_KEY_READ, &k),
              ZM_ERROR_SUCCESS);
    zmRegCloseKey(k);
}

struct MachineCase {
    const char *name;
    const char *cpuinfo;  // nullptr: no file
    const char *ratedKhz; // sysfs cpufreq base_frequency, nullptr: none
    const char *swaps;    // nullptr: no file
    ZmLong mhzRc;
    ZmDword mhz;
    const char *identifier; // nullptr: the value is missing
    const char *vendor;
    std::vector<std::string> paging; // empty with pagingRc success: an empty list
    ZmLong pagingRc;
};

const char kCpuinfo[] = "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
                        "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\n"
                        "cpu MHz\t\t: 3191.612\n\nprocessor\t: 1\nvendor_id\t: Other\ncpu MHz\t\t: 800.0\n";
const char kSwaps[] = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                      "/swap\\040file\t\t\t\tfile\t\t2097148\t\t0\t\t-2\n"
                      "/dev/sda2                               partition\t1048572\t\t0\t\t-3\n";

class RegMachineTest : public RegTest, public ::testing::WithParamInterface<MachineCase>
{
};

TEST_P(RegMachineTest, ProcessorAndPageFilesAsWindowsBuildsThemAtBoot)
{
    const MachineCase &c = GetParam();
    ZmTempDir proc, sys;
    setenv("ZM_PROC_ROOT", proc.path().c_str(), 1);
    setenv("ZM_SYS_ROOT", sys.path().c_str(), 1);
    if (c.cpuinfo) {
        ASSERT_TRUE(zmTestWriteFile(proc.sub("cpuinfo"), c.cpuinfo));
    }
    if (c.ratedKhz) {
        ASSERT_TRUE(zmTestWriteFile(sys.sub("devices/system/cpu/cpu0/cpufreq/base_frequency"), c.ratedKhz));
    }
    if (c.swaps) {
        ASSERT_TRUE(zmTestWriteFile(proc.sub("swaps"), c.swaps));
    }
    const char *cpuKey = "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    ZmRegValue v;
    EXPECT_EQ(zmRegGet(cpuKey, "~Mhz", &v), c.mhzRc);
    if (c.mhzRc == ZM_ERROR_SUCCESS) {
        EXPECT_EQ(v.data, zmRegValueDword(c.mhz).data);
    }
    for (auto [name, want] : {std::pair{"Identifier", c.identifier}, {"VendorIdentifier", c.vendor}}) {
        ZmLong rc = zmRegGet(cpuKey, name, &v);
        if (!want) {
            EXPECT_EQ(rc, ZM_ERROR_FILE_NOT_FOUND) << name;
            continue;
        }
        ASSERT_EQ(rc, ZM_ERROR_SUCCESS) << name;
        EXPECT_EQ(v.data, zmRegValueSz(want).data) << name;
    }
    const char *mm = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    ASSERT_EQ(zmRegGet(mm, "PagingFiles", &v), c.pagingRc);
    if (c.pagingRc == ZM_ERROR_SUCCESS) {
        EXPECT_EQ(v.data, zmRegValueMulti(c.paging).data);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, RegMachineTest,
                         ::testing::Values(
                             // The first processor only; its clock from cpuinfo, rounded.
                             MachineCase{"CpuinfoClock",
                                         kCpuinfo,
                                         nullptr,
                                         kSwaps,
                                         ZM_ERROR_SUCCESS,
                                         3192,
                                         "x86 Family 6 Model 158 Stepping 10",
                                         "GenuineIntel",
                                         {"/swap file 2047 2047", "/dev/sda2 1023 1023"},
                                         ZM_ERROR_SUCCESS},
                             // The rated speed of cpufreq wins over the clock of the moment.
                             MachineCase{"RatedSpeed",
                                         kCpuinfo,
                                         "3200000\n",
                                         "Filename Type Size Used Priority\n",
                                         ZM_ERROR_SUCCESS,
                                         3200,
                                         "x86 Family 6 Model 158 Stepping 10",
                                         "GenuineIntel",
                                         {},
                                         ZM_ERROR_SUCCESS},
                             // A processor without family, model and stepping (not x86) and without a clock.
                             MachineCase{"NoX86Fields",
                                         "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n",
                                         nullptr,
                                         nullptr,
                                         ZM_ERROR_FILE_NOT_FOUND,
                                         0,
                                         nullptr,
                                         nullptr,
                                         {},
                                         ZM_ERROR_FILE_NOT_FOUND}),
                         [](const ::testing::TestParamInfo<MachineCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(RegTest, NoCpuinfoNoProcessorKeyAndHardwareNeverReachesTheFile)
{
    ZmTempDir proc;
    setenv("ZM_PROC_ROOT", proc.path().c_str(), 1);
    ZmHkey k = nullptr;
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                             ZM_KEY_READ, &k),
              ZM_ERROR_FILE_NOT_FOUND);
    // With a processor: a write of HKLM keeps it out of the file, and the
    // key is still there after the file was read again.
    ZmTempDir proc2;
    ASSERT_TRUE(zmTestWriteFile(proc2.sub("cpuinfo"), kCpuinfo));
    setenv("ZM_PROC_ROOT", proc2.path().c_str(), 1);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Test", "x", zmRegValueSz("1")), ZM_ERROR_SUCCESS);
    std::string file = zmTestReadFile(hiveFile());
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]"), std::string::npos);
    EXPECT_EQ(file.find("HARDWARE"), std::string::npos) << file;
    zmRegFlushCache();
    ZmRegValue v;
    EXPECT_EQ(zmRegGet("HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "VendorIdentifier", &v),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Test", "x", &v), ZM_ERROR_SUCCESS);
}

TEST_F(RegTest, AnUnreadableHiveIsNoEmptyHive)
{
    ZmHkey k = create("SOFTWARE\\Kept");
    ASSERT_EQ(set(k, "v", ZM_REG_SZ, std::string("1") + '\0'), ZM_ERROR_SUCCESS);
    // A folder in the file's place: it exists and cannot be read.
    std::filesystem::rename(hiveFile(), hiveFile() + ".away");
    std::filesystem::create_directory(hiveFile());
    ZmHkey other = nullptr;
    EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, ZM_KEY_READ, &other),
              ZM_ERROR_CANTREAD);
    ZmRegValue v;
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Kept", "v", &v), ZM_ERROR_CANTREAD);
    EXPECT_EQ(query(k, "v", &v), ZM_ERROR_CANTREAD);
    std::filesystem::remove(hiveFile());
    std::filesystem::rename(hiveFile() + ".away", hiveFile());
    EXPECT_EQ(query(k, "v", &v), ZM_ERROR_SUCCESS);
    zmRegCloseKey(k);
}

TEST_F(RegTest, HivesAndTheirLockAreOwnerOnlyWhateverTheUmask)
{
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(027)}) {
        ZmTestPlatformRoot fresh;
        UmaskScope scope(mask);
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Tidewell\\Agent", "AgentSS", zmRegValueSz("s3cr3t")),
                  ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegSet("HKCU\\Software\\Other", "v", zmRegValueDword(1)), ZM_ERROR_SUCCESS);
        for (const char *file : {"HKLM.reg", "HKCU.reg", "registry.lock"})
            EXPECT_EQ(modeOf(fresh.path() + "/registry/" + file), "0600")
                << file << ", umask 0" << std::oct << mask;
    }
}

TEST_F(RegTest, ACommitNarrowsAHiveFoundOpenToOthersAndSaysSoOnce)
{
    const std::string dir = root_.path() + "/registry/";
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(1)), ZM_ERROR_SUCCESS);
    // As an older tool under umask 022 left them.
    ASSERT_EQ(::chmod(hiveFile().c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir + "registry.lock").c_str(), 0644), 0);
    ZmRegValue v;
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\S", "n", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(modeOf(hiveFile()), "0644") << "a read writes nothing";
    for (ZmDword n : {2, 3})
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(n)), ZM_ERROR_SUCCESS);
    EXPECT_EQ(modeOf(hiveFile()), "0600");
    EXPECT_EQ(modeOf(dir + "registry.lock"), "0600");
    const std::string log = zmTestReadFile(dir + "repair.log");
    auto lines = [&](const std::string &what) {
        size_t count = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            count++;
        return count;
    };
    EXPECT_EQ(lines(" HKLM.reg: mode 0644 is wider than owner-only; narrowed to 0600.\n"), 1u) << log;
    EXPECT_EQ(lines(" registry.lock: mode 0644 is wider than owner-only; narrowed to 0600.\n"), 1u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

    // What the owner narrowed further stays so, and is no news.
    ASSERT_EQ(::chmod(hiveFile().c_str(), 0400), 0);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(4)), ZM_ERROR_SUCCESS);
    EXPECT_EQ(modeOf(hiveFile()), "0400");
    EXPECT_EQ(zmTestReadFile(dir + "repair.log"), log);
    zmRegFlushCache();
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\S", "n", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueDword(4).data);
}

// An older tool run under umask 000 left the registry folder open to all,
// and another account made the hives' lock file there first and holds it:
// a write neither waits on that lock nor uses the file, and the folder is
// narrowed, with a line in the repair log.
TEST_F(RegTest, AnOpenRegistryFolderIsNarrowedAndAnotherAccountsLockIsNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    const std::string dir = root_.path() + "/registry";
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(1)), ZM_ERROR_SUCCESS);
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    std::filesystem::remove(dir + "/registry.lock");
    pid_t squatter = zmTestHoldLockAsNobody(dir + "/registry.lock");
    ASSERT_GT(squatter, 0);
    auto write =
        std::async(std::launch::async, [] { return zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(2)); });
    bool answered = write.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    zmTestStop(&squatter); // a write still waiting gets the lock now
    EXPECT_TRUE(answered) << "did not wait on the other account's lock";
    EXPECT_EQ(write.get(), ZM_ERROR_CANTWRITE);
    EXPECT_EQ(modeOf(dir), "0755");
    const std::string log = zmTestReadFile(dir + "/repair.log");
    EXPECT_NE(log.find(" " + dir + ": mode 0777 gives write to group or others; narrowed to 0755.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(" " + dir + "/registry.lock: owned by uid 65534, not by this account or root; not used.\n"),
        std::string::npos)
        << log;
    ZmRegValue v;
    ASSERT_EQ(zmRegGet("HKLM\\SOFTWARE\\S", "n", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.data, zmRegValueDword(1).data) << "the hive is as it was";
}

TEST_F(RegTest, NoKeyOfAnEmptyNameIsMadeOrWritten)
{
    // The processor facts give HKLM its HARDWARE key, which each write of
    // the hive leaves out of the file.
    ZmTempDir proc;
    ASSERT_TRUE(zmTestWriteFile(proc.sub("cpuinfo"), kCpuinfo));
    setenv("ZM_PROC_ROOT", proc.path().c_str(), 1);
    for (ZmDword n : {1, 2, 3})
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(n)), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmTestReadFile(hiveFile()).find("[HKEY_LOCAL_MACHINE\\]"), std::string::npos)
        << zmTestReadFile(hiveFile());
    EXPECT_EQ(subkeysOf(ZM_HKEY_LOCAL_MACHINE), (std::vector<std::string>{"HARDWARE", "SOFTWARE"}));

    // A hive that holds such keys (or a doubled backslash) loads as the keys
    // they stand for, and is written without them.
    ASSERT_TRUE(zmTestWriteFile(hiveFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\]\n\n[HKEY_LOCAL_MACHINE\\]\n\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Kept]\n\"v\"=\"1\"\n\n"));
    ZmRegValue v;
    EXPECT_EQ(zmRegGet("HKLM\\SOFTWARE\\Kept", "v", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(subkeysOf(ZM_HKEY_LOCAL_MACHINE), (std::vector<std::string>{"HARDWARE", "SOFTWARE"}));
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\S", "n", zmRegValueDword(4)), ZM_ERROR_SUCCESS);
    std::string file = zmTestReadFile(hiveFile());
    EXPECT_EQ(file.find("\\]"), std::string::npos) << file;
    EXPECT_EQ(file.find("\\\\"), std::string::npos) << file;
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\"v\"=\"1\"\n"), std::string::npos) << file;
}

TEST_F(RegTest, ASubKeyThatBeginsWithABackslashIsABadPath)
{
    ZmHkey k = create("SOFTWARE\\Probe\\Twice");
    zmRegCloseKey(k);
    // As Windows has it: a leading backslash is refused; a doubled or a
    // trailing one separates as one does.
    struct Case {
        const char *subKey;
        ZmLong open;
    } cases[] = {
        {"\\SOFTWARE\\Probe\\Twice", ZM_ERROR_BAD_PATHNAME},
        {"\\", ZM_ERROR_BAD_PATHNAME},
        {"SOFTWARE\\Probe\\\\Twice", ZM_ERROR_SUCCESS},
        {"SOFTWARE\\Probe\\Twice\\", ZM_ERROR_SUCCESS},
    };
    for (const Case &c : cases) {
        k = nullptr;
        EXPECT_EQ(zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, c.subKey, 0, ZM_KEY_READ, &k), c.open) << c.subKey;
        zmRegCloseKey(k);
        k = nullptr;
        EXPECT_EQ(zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, c.subKey, ZM_KEY_ALL_ACCESS, &k, nullptr), c.open)
            << c.subKey;
        zmRegCloseKey(k);
    }
    EXPECT_EQ(zmRegDeleteKey(ZM_HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Probe\\Twice"), ZM_ERROR_BAD_PATHNAME);
    EXPECT_EQ(zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Probe\\Twice"), ZM_ERROR_BAD_PATHNAME);
    ZmHkey probe = create("SOFTWARE\\Probe");
    EXPECT_EQ(zmRegOpenKeyEx(probe, "\\Twice", 0, ZM_KEY_READ, &k), ZM_ERROR_BAD_PATHNAME);
    EXPECT_EQ(subkeysOf(probe), std::vector<std::string>{"Twice"});
    EXPECT_EQ(zmRegDeleteKey(probe, "Twice\\"), ZM_ERROR_SUCCESS);
    zmRegCloseKey(probe);
}
