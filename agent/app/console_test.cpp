// The schedule self-test on the fake
// clock, the registry export reader of `-ips`, the poll record of `-poll`,
// and the management ids and envelope.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "agent/app/console.h"
#include "agent/app/consolemgmt.h"
#include "agent/app/consolemon.h"
#include "agent/core/coretest_support.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &s : words)
            ptrs.push_back(s.data());
    }
    int argc() const { return int(ptrs.size()); }
    char **argv() { return ptrs.data(); }
};

TEST(ConsoleTools, TaskOnTheFakeClock)
{
    const char *tz = std::getenv("TZ");
    std::string oldTz = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // "34-58 14 5 10 2-5": 14:34 to 14:58 on 5 November, Tuesday to Friday
    // (months from 0). 5 November 2026 is a Thursday.
    struct Case {
        time_t at;
        const char *verdict;
    };
    const Case cases[] = {{1793889600, "Run now"},                // 14:40
                          {1793887800, "Don't run"},              // 14:10
                          {1793889600 - 86400 * 3, "Don't run"}}; // 2 November, a Monday
    for (const Case &c : cases) {
        zmPlatClockFake(c.at, false);
        Argv a({"ksagent", "-task"});
        EXPECT_EQ(zmTestPrinted([&](FILE *f) { zmConsoleTask(a.argc(), a.argv(), f); }),
                  std::to_string(c.at) + ": " + c.verdict + "\n");
    }
    zmPlatClockReal();
    if (tz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The poll record that -poll prints carries the process count, handles and
// threads of the process report it ran (the fixture's: three processes of
// 1, 4 and 2 threads, four open descriptors).
class ConsolePoll : public ZmProcRootTest
{
};

TEST_F(ConsolePoll, RecordCarriesTheReportsTotals)
{
    overlay("proc-poll-1");
    for (const char *fd : {"200/fd/0", "200/fd/1", "200/fd/2", "300/fd/0"})
        zmTestWriteFile(proc(fd), "");
    Argv a({"ksagent", "-poll", "-f", path("poll.txt")});
    zmConsolePoll(a.argc(), a.argv(), stdout);
    std::string text = zmTestReadFile(path("poll.txt"));
    EXPECT_NE(text.find("\n   Handles:             4\n   Threads:             7\n"), std::string::npos)
        << text;
}

const char kLinkage[] = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage]";

std::string utf16(const std::string &s)
{
    std::string out = "\xff\xfe";
    for (char c : s)
        out += std::string(1, c) + '\0';
    return out;
}

TEST(ConsoleIps, RegistryExportValueInEitherForm)
{
    // "A{1}" and "B{2}" as a multi-string: 16-bit characters in regedit's
    // form, 8-bit bytes in REGEDIT4's, a continuation line in between.
    const std::string v5 = "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(kLinkage) +
                           "\r\n\"Other\"=dword:00000001\r\n"
                           "\"Route\"=hex(7):22,00,41,00,7b,00,31,00,7d,00,22,00,00,00,42,00,\\\r\n"
                           "  7b,00,32,00,7d,00,00,00,00,00\r\n";
    const std::string v4 = "REGEDIT4\n\n" + std::string(kLinkage) +
                           "\n\"Route\"=hex(7):22,41,7b,31,7d,22,00,42,7b,32,7d,00,00\n"
                           "[HKEY_LOCAL_MACHINE\\Other]\n\"Name\"=\"plain text\"\n";
    struct Case {
        std::string file;
        const char *section, *name;
        int dropQuotes;
        const char *want; // nullptr: none
    };
    const Case cases[] = {
        {v5, kLinkage, "Route", 1, "A{1} B{2}"},
        {v5, kLinkage, "Route", 0, "\"A{1}\" B{2}"},
        {utf16(v5), kLinkage, "Route", 1, "A{1} B{2}"}, // the file itself in UTF-16LE
        {v4, kLinkage, "Route", 1, "A{1} B{2}"},
        {v4, "[HKEY_LOCAL_MACHINE\\Other]", "Name", 1, "plain text"},
        {v4, kLinkage, "Missing", 1, nullptr},
        {v4, "[HKEY_LOCAL_MACHINE\\Nowhere]", "Route", 1, nullptr},
        {"REGEDIT4\n" + std::string(kLinkage) + "\n\"Route\"=hex(7):00,00\n", kLinkage, "Route", 1, nullptr},
        {"REGEDIT4\n" + std::string(kLinkage) + "\n\"Route\"=hex(7):zz,,41\n", kLinkage, "Route", 1, "A"},
    };
    for (const Case &c : cases) {
        std::optional<std::string> got = zmRegFileValue(c.file, c.section, c.name, c.dropQuotes);
        EXPECT_EQ(got.value_or("<none>"), c.want ? c.want : "<none>") << c.file;
    }
}

// An export line is read to 1022 bytes, cut after the last whole character
// that fits: what -ips prints stays UTF-8.
TEST(ConsoleIps, ALongExportLineIsCutAfterAWholeCharacter)
{
    const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Other]\n\"Name\"=\"";
    struct Case {
        std::string value, want;
    } cases[] = {
        {std::string(1013, 'a') + "é\"", std::string(1013, 'a')},
        {std::string(1012, 'a') + "é\"", std::string(1012, 'a') + "é"},
        {std::string(1020, 'a') + "\"", std::string(1014, 'a')},
        {"Ölwechsel\"", "Ölwechsel"},
    };
    for (const Case &c : cases) {
        std::optional<std::string> got =
            zmRegFileValue(head + c.value + "\n", "[HKEY_LOCAL_MACHINE\\Other]", "Name", 1);
        EXPECT_EQ(got.value_or("<none>"), c.want) << c.value.size();
    }
}

TEST(ConsolePing, StatusTexts)
{
    EXPECT_STREQ(zmIcmpStatusText(0), "The status was success.\n");
    EXPECT_STREQ(zmIcmpStatusText(11001), "The reply buffer was too small.\n");
    EXPECT_STREQ(zmIcmpStatusText(11010), "The request timed out.\n");
    EXPECT_STREQ(zmIcmpStatusText(11018), "A bad destination.\n");
    EXPECT_STREQ(zmIcmpStatusText(11000), "Unknown");
    EXPECT_STREQ(zmIcmpStatusText(11019), "Unknown");
}

TEST(ConsoleManagement, EnvelopeEscapesItsValues)
{
    std::string e = zmMgmtEnvelope("RegisterKboxAgent", {{"kuid", "K<1>"}, {"orgid", "A&B"}, {"custid", ""}});
    EXPECT_EQ(e.find('\n'), std::string::npos);
    EXPECT_EQ(e.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    EXPECT_NE(e.find("<soap12:Body>  <RegisterKboxAgent xmlns=\""), std::string::npos);
    EXPECT_NE(e.find("<kuid>K&lt;1&gt;</kuid>  <orgid>A&amp;B</orgid>  <custid></custid>"),
              std::string::npos);
}

using ConsoleManagementIds = ZmAgentCoreTest;

TEST_F(ConsoleManagementIds, TakenFromTheInstalledConnectionFileAsWritten)
{
    ASSERT_EQ(zmRegSet("HKLM\\" ZM_AGENT_SERVICE_KEY, "home_dir", zmRegValueSz(home.path())), 0);
    const std::string longOrg(300, 'o');
    struct Case {
        std::string file;
        const char *org, *cust, *client;
    } cases[] = {
        {"ID:client7\nDE:orgabc\nCU:cust7\nSV:127.0.0.1\n", "orgabc", "cust7", "client7"},
        {"DE:org\r\nCU:cu\r\nID:c1\r\n", "org", "cu", "c1"},
        // A later line wins, an empty value too.
        {"DE:first\nCU:x\nDE:second\nCU:\n", "second", "", ""},
        // Keys in their case at the start of a line only.
        {"de:org\n DE:org\nXDE:org\n", "", "", ""},
        // A line feed after a backslash does not end the line.
        {"DE:org\\\nCU:cu\nID:c1", "org\\\nCU:cu", "", "c1"},
        // No line is too long; the id is taken whole, for the send to refuse.
        {"DE:" + longOrg + "\n", longOrg.c_str(), "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(zmTestWriteFile(home.sub("remote.cfg"), c.file));
        std::string org = "old", cust = "old", client = "old";
        zmMgmtIdsFromRemoteCfg(&org, &cust, &client);
        EXPECT_EQ(org, c.org);
        EXPECT_EQ(cust, c.cust);
        EXPECT_EQ(client, c.client);
    }
    std::remove(home.sub("remote.cfg").c_str());
    std::string org = "old", cust = "old", client = "old";
    zmMgmtIdsFromRemoteCfg(&org, &cust, &client);
    EXPECT_EQ(org + cust + client, "");
    EXPECT_FALSE(zmPathExists(home.sub("remote.cfg").c_str())) << "no default file is written";
}

} // namespace
