// The profile's values: processor names, OS names and versions of version
// records, memory totals, the registry's processor and page files, and the
// host facts, on fixture /proc and /sys trees and a private registry.
#include "sysinfo/profilefacts.h"

#include <gtest/gtest.h>

#include "common/hostfacts.h"
#include "common/memory.h"
#include "sysinfo/profilerec_fixture.h"
#include "zm/platform/registry.h"

namespace
{

struct CpuCase {
    const char *vendor;
    const char *identifier;
    const char *vendorOut;
    const char *nameOut;
};

TEST(CpuIdentify, NamesFromTheTablesByVendorFamilyAndModel)
{
    const CpuCase cases[] = {
        {"GenuineIntel", "x86 Family 15 Model 2 Stepping 9", "Intel", "Pentium IV"},
        {"GenuineIntel", "x86 Family 6 Model 11 Stepping 1", "Intel", "Pentium(R) III CPU - S"},
        // No row 6/15: the vendor's short name, the identifier kept.
        {"GenuineIntel", "x86 Family 6 Model 15 Stepping 11", "Intel", "x86 Family 6 Model 15 Stepping 11"},
        // The micro sign is the one byte 0xB5.
        {"AuthenticAMD", "x86 Family 6 Model 2 Stepping 1", "AMD", "Athlon (18 \xB5m)"},
        {"AuthenticAMD", "x86 Family 4 Model 14 Stepping 4", "AMD", "Am5x86-WT"},
        {"CyrixInstead", "x86 Family 5 Model 4 Stepping 1", "CyrixInstead",
         "x86 Family 5 Model 4 Stepping 1"},
        // Five tokens or fewer never match.
        {"GenuineIntel", "x86 Family 15 Model 2", "Intel", "x86 Family 15 Model 2"},
        {"GenuineIntel", "", "Intel", ""},
    };
    for (const CpuCase &c : cases) {
        std::string vendor, name;
        zmCpuIdentify(c.vendor, c.identifier, &vendor, &name);
        EXPECT_EQ(vendor, c.vendorOut) << c.identifier;
        EXPECT_EQ(name, c.nameOut) << c.identifier;
    }
    // Never its two-byte UTF-8 form.
    std::string vendor, name;
    zmCpuIdentify("AuthenticAMD", "x86 Family 6 Model 0 Stepping 1", &vendor, &name);
    EXPECT_EQ(name.size(), 14u);
    EXPECT_EQ(static_cast<unsigned char>(name[11]), 0xB5);
}

struct OsCase {
    const char *label;
    ZmDword platformId, major, minor, build;
    uint8_t productType;
    uint16_t suite;
    const char *csd;
    int extended;
    const char *productOptions; // ProductType in the registry, nullptr: none
    bool hotfix;
    int ok;
    const char *name;
    const char *version;
};

class OsNameTest : public ::testing::Test
{
protected:
    ZmTestPlatformRoot root_;
};

TEST_F(OsNameTest, NamesAndVersionsOfVersionRecords)
{
    // The version text holds 511 bytes: a longer service-pack text is cut
    // after the last whole character that fits.
    const std::string csdSplit = std::string(501, 's') + "é", csdWhole = std::string(500, 's') + "é",
                      csdPlain = std::string(600, 's');
    const std::string cutSplit = "6.1.7601 " + std::string(501, 's'), cutWhole = "6.1.7601 " + csdWhole,
                      cutPlain = "6.1.7601 " + std::string(502, 's');
    const OsCase cases[] = {
        {"default", 2, 6, 1, 7601, ZM_VER_NT_WORKSTATION, 0, "Service Pack 1", 1, nullptr, false, 1,
         "Microsoft Windows Vista, Professional ", "6.1.7601 Service Pack 1 (Build 7601)"},
        {"server 6.1", 2, 6, 1, 7601, ZM_VER_NT_SERVER, ZM_VER_SUITE_ENTERPRISE, "", 1, nullptr, false, 1,
         "Microsoft Windows Longhorn, Server 4.0, Enterprise Edition ", "6.1.7601  (Build 7601)"},
        {"server 6.0", 2, 6, 0, 6002, ZM_VER_NT_SERVER, 0, "", 1, nullptr, false, 1,
         "Microsoft Windows Longhorn, Server 4.0 ", "6.0.6002  (Build 6002)"},
        {"version 10", 2, 10, 0, 19045, ZM_VER_NT_WORKSTATION, 0, "", 1, nullptr, false, 1, "Unknown",
         "10.0.19045  (Build 19045)"},
        {"xp home", 2, 5, 1, 2600, ZM_VER_NT_WORKSTATION, ZM_VER_SUITE_PERSONAL, "Service Pack 3", 1, nullptr,
         false, 1, "Microsoft Windows XP Home Edition ", "5.1.2600 Service Pack 3 (Build 2600)"},
        {"2003 web", 2, 5, 2, 3790, ZM_VER_NT_SERVER, ZM_VER_SUITE_BLADE, "", 1, nullptr, false, 1,
         "Microsoft Windows Server 2003, Web Edition ", "5.2.3790  (Build 3790)"},
        {"2003 datacenter", 2, 5, 2, 3790, ZM_VER_NT_SERVER,
         ZM_VER_SUITE_DATACENTER | ZM_VER_SUITE_ENTERPRISE, "", 1, nullptr, false, 1,
         "Microsoft Windows Server 2003, Datacenter Edition ", "5.2.3790  (Build 3790)"},
        {"2003 dc", 2, 5, 2, 3790, ZM_VER_NT_DOMAIN_CONTROLLER, 0, "", 1, nullptr, false, 1,
         "Microsoft Windows Server 2003, ", "5.2.3790  (Build 3790)"},
        {"2000 advanced", 2, 5, 0, 2195, ZM_VER_NT_SERVER, ZM_VER_SUITE_ENTERPRISE, "", 1, nullptr, false, 1,
         "Microsoft Windows 2000 Advanced Server ", "5.0.2195  (Build 2195)"},
        {"nt4 sp6a", 2, 4, 0, 1381, ZM_VER_NT_WORKSTATION, 0, "Service Pack 6", 1, nullptr, true, 1,
         "Microsoft Windows NT Workstation 4.0 ", "4.0.1381 Service Pack 6a (Build 1381)"},
        {"nt4 sp6", 2, 4, 0, 1381, ZM_VER_NT_WORKSTATION, 0, "Service Pack 6", 1, nullptr, false, 1,
         "Microsoft Windows NT Workstation 4.0 ", "4.0.1381 Service Pack 6 (Build 1381)"},
        // A plain record: the edition from ProductOptions, then the version.
        {"plain server", 2, 5, 0, 2195, 0, 0, "", 0, "ServerNT", false, 1,
         "Microsoft Windows 2000 Advanced Server 5.0 ", "5.0.2195  (Build 2195)"},
        {"plain without type", 2, 5, 0, 2195, 0, 0, "", 0, nullptr, false, 0, "Microsoft Windows 2000 ",
         "Unknown"},
        {"98 se", 1, 4, 10, 2222, 0, 0, " A ", 1, nullptr, false, 1, "Microsoft Windows 98 SE ", "n/a"},
        {"95 osr2", 1, 4, 0, 950, 0, 0, " C", 1, nullptr, false, 1, "Microsoft Windows 95 OSR2 ", "n/a"},
        {"win32s", 0, 1, 0, 0, 0, 0, "", 1, nullptr, false, 1, "Microsoft Win32s", "n/a"},
        {"long csd", 2, 6, 1, 7601, ZM_VER_NT_WORKSTATION, 0, csdSplit.c_str(), 1, nullptr, false, 1,
         "Microsoft Windows Vista, Professional ", cutSplit.c_str()},
        {"long csd ending at the last byte", 2, 6, 1, 7601, ZM_VER_NT_WORKSTATION, 0, csdWhole.c_str(), 1,
         nullptr, false, 1, "Microsoft Windows Vista, Professional ", cutWhole.c_str()},
        {"long plain csd", 2, 6, 1, 7601, ZM_VER_NT_WORKSTATION, 0, csdPlain.c_str(), 1, nullptr, false, 1,
         "Microsoft Windows Vista, Professional ", cutPlain.c_str()},
    };
    for (const OsCase &c : cases) {
        zmRegDelete("HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType");
        zmRegDelete("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009", nullptr);
        if (c.productOptions) {
            ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType",
                               zmRegValueSz(c.productOptions)),
                      ZM_ERROR_SUCCESS);
        }
        if (c.hotfix) {
            ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009",
                               "Installed", zmRegValueDword(1)),
                      ZM_ERROR_SUCCESS);
        }
        ZmOsVersionInfo v;
        v.platformId = c.platformId;
        v.major = c.major;
        v.minor = c.minor;
        v.build = c.build;
        v.productType = c.productType;
        v.suiteMask = c.suite;
        v.csdVersion = c.csd;
        v.extended = c.extended;
        std::string name, version;
        EXPECT_EQ(zmOsNameFromVersion(v, &name, &version), c.ok) << c.label;
        EXPECT_EQ(name, c.name) << c.label;
        EXPECT_EQ(version, c.version) << c.label;
    }
}

using FactsTest = ZmProfileFactsTest;

TEST_F(FactsTest, MemoryTotalsInMegabytes)
{
    struct {
        uint64_t totalKb, swapKb;
        const char *phys, *page;
    } cases[] = {
        {1023 * 1024, 0, "1024", "1024"},
        {1024 * 1024, 0, "1024", "1025"},
        {1025 * 1024, 512 * 1024, "1040", "1538"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(zmTestWriteFile(proc("meminfo"), "MemTotal: " + std::to_string(c.totalKb) +
                                                         " kB\nMemAvailable: 1000 kB\nSwapTotal: " +
                                                         std::to_string(c.swapKb) + " kB\nSwapFree: 0 kB\n"));
        std::string phys, virt, page;
        ASSERT_EQ(zmMemoryTotals(&phys, &virt, &page), 1);
        EXPECT_EQ(phys, c.phys) << c.totalKb;
        EXPECT_EQ(page, c.page) << c.totalKb;
        EXPECT_FALSE(virt.empty());
        EXPECT_EQ(virt.find_first_not_of("0123456789"), std::string::npos) << virt;
    }
    // Without meminfo the entries stay unknown.
    std::remove(proc("meminfo").c_str());
    EXPECT_EQ(getMemoryInfo(&rec_), 0);
    EXPECT_EQ(value(rec_.physicalMemory), "(none)");
}

TEST_F(FactsTest, ProcessorAndPageFilesFromTheRegistry)
{
    ASSERT_TRUE(zmTestWriteFile(proc("cpuinfo"),
                                "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 15\n"
                                "model\t\t: 2\nstepping\t: 9\ncpu MHz\t\t: 2793.000\n"));
    ASSERT_TRUE(zmTestWriteFile(proc("swaps"),
                                "Filename Type Size Used Priority\n/swapfile file 2097148 0 -2\n"
                                "/dev/sda2 partition 1048572 0 -3\n"));
    ASSERT_EQ(getRegInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.cpuMhz), "2793");
    EXPECT_EQ(value(rec_.cpuId), "Pentium IV");
    EXPECT_EQ(value(rec_.cpuVendorId), "Intel");
    // Two page files joined by one blank.
    EXPECT_EQ(value(rec_.pageFileLocation), "/swapfile 2047 2047 /dev/sda2 1023 1023");
    EXPECT_EQ(profileLog(), "");
}

TEST_F(FactsTest, UnreadableProcessorValuesAndKeys)
{
    // A processor without a clock: "~Mhz" cannot be read and reads "0".
    ASSERT_TRUE(zmTestWriteFile(proc("cpuinfo"), "processor\t: 0\nvendor_id\t: AuthenticAMD\n"));
    ASSERT_EQ(getRegInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.cpuMhz), "0");
    EXPECT_EQ(value(rec_.cpuVendorId), "AMD");
    EXPECT_EQ(value(rec_.cpuId), "(none)"); // an empty identifier stores nothing
    EXPECT_EQ(profileLog(),
              "getRegInfo(): Error: Could not query register value "
              "'HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\\~Mhz'\n"
              "getRegInfo(): Error: Could not query register value "
              "'HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\\Identifier'\n"
              "Error opening registry key 'HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\"
              "Session Manager\\Memory Management'.\n");
}

TEST_F(FactsTest, NoProcessorKeyLeavesTheEntriesUnknown)
{
    zmProfileEntrySet(&rec_.cpuMhz, "1800");
    ASSERT_EQ(getRegInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.cpuMhz), "1800");
    EXPECT_FALSE(rec_.cpuMhz.changed);
    EXPECT_EQ(value(rec_.cpuId), "(none)");
    EXPECT_NE(
        profileLog().find("Error opening registry key "
                          "'HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0'.\n"),
        std::string::npos);
}

TEST_F(FactsTest, HostFactsAddressesAndTimeZone)
{
    ASSERT_TRUE(zmTestWriteFile(sys() + "/devices/system/cpu/online", "0-1\n"));
    static std::vector<std::string> table;
    static int tableOk;
    zmHostFactsSetAddrTable([](std::vector<std::string> *out, std::string *err) {
        *out = table;
        if (!tableOk)
            *err = "no table";
        return tableOk;
    });
    table = {"10.0.0.2", "127.0.0.1", "192.168.1.5"};
    tableOk = 1;
    ASSERT_EQ(getSystemInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.ipAddress), "10.0.0.2;192.168.1.5");
    EXPECT_EQ(value(rec_.cpuCount), "2");
    EXPECT_EQ(value(rec_.timeZone), "UTC");
    EXPECT_EQ(value(rec_.windowsDirectory), zmPlatRoot() + "/windows");
    EXPECT_EQ(value(rec_.systemDirectory), zmPlatRoot() + "/windows/system32");
    EXPECT_EQ(value(rec_.osManufacturer), "(none)");

    // An address table that fails and no registry addresses: the loopback
    // address; a zone with daylight-saving rules: its daylight name.
    tableOk = 0;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ASSERT_EQ(getSystemInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.ipAddress), "127.0.0.1");
    EXPECT_EQ(value(rec_.timeZone), "CEST");
    setenv("TZ", "UTC0", 1);
    tzset();

    // A table without addresses gives an empty text, which changes nothing.
    table.clear();
    tableOk = 1;
    zmFreeMemory(rec_.ipAddress.value);
    zmFreeMemory(rec_.ipAddress.prev);
    rec_.ipAddress = zmProfileEntry{};
    ASSERT_EQ(getSystemInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.ipAddress), "(none)");
}

TEST_F(FactsTest, OsInfoOfTheLandedDefault)
{
    ASSERT_EQ(getOSInfo(&rec_), 1);
    EXPECT_EQ(value(rec_.osName), "Microsoft Windows Vista, Professional ");
    EXPECT_EQ(value(rec_.osVersion), "6.1.7601  (Build 7601)");
    EXPECT_EQ(value(rec_.osManufacturer), "Microsoft Corporation");
    // A version the registry names wrongly: both texts unknown, the maker kept.
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
                       zmRegValueSz("six")),
              ZM_ERROR_SUCCESS);
    zmProfileRec other;
    zmProfileInit(&other);
    EXPECT_EQ(getOSInfo(&other), 0);
    EXPECT_EQ(value(other.osName), "(none)");
    EXPECT_EQ(value(other.osManufacturer), "Microsoft Corporation");
    zmProfileFree(&other);
}

} // namespace
