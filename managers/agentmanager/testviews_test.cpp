// The ICA, URL, SNMP and ping test views: the boxes reach the agent's test
// as arguments, the checks before a run, and the real agent against the
// ICA peer, the HTTP peer and snmpd.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include "managers/agentmanager/mainform_fixture.h"
#include "tests/support/httppeer.h"
#include "tests/support/icapeer.h"
#include "tests/support/snmppeer_fixture.h"

namespace
{

using Args = std::vector<std::string>;

class ZmTestViewsTest : public ZmMainFormTest
{
protected:
    void fill(const std::vector<std::pair<QLineEdit *, const char *>> &boxes)
    {
        for (const auto &[box, text] : boxes)
            box->setText(QString::fromLatin1(text));
    }
    // The arguments of the agent's last run, after a click that must run it.
    Args ranWith(ZmActionLabel *run)
    {
        size_t before = agent->runs().size();
        click(run);
        EXPECT_EQ(agent->runs().size(), before + 1);
        return agent->runs().empty() ? Args{} : agent->runs().back().args;
    }
    void useRealAgent()
    {
        std::filesystem::copy_file(zmTestBinDir() + "/" ZM_AGENT_EXE, home.sub(ZM_AGENT_EXE),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static std::string out(const QPlainTextEdit *box) { return zmFromQt(box->toPlainText()); }
};

TEST_F(ZmTestViewsTest, StartUpDefaultsAndTheDefaultLinks)
{
    standardStart();
    const std::pair<QLineEdit *, const char *> defaults[] = {
        {form->icaPort, "1494"},  {form->icaTimeout, "5"},     {form->icaAlarm, "1000"},
        {form->urlPort, "80"},    {form->urlTimeout, "5"},     {form->urlAlarm, "1000"},
        {form->snmpTimeout, "3"}, {form->snmpComStr, "public"}};
    const char *links[] = {"icaPortButton",    "icaTimeoutButton", "icaAlarmButton",    "urlPortButton",
                           "urlTimeoutButton", "urlAlarmButton",   "snmpTimeoutButton", "snmpComStrButton"};
    for (size_t i = 0; i < std::size(defaults); ++i) {
        EXPECT_EQ(textOf(defaults[i].first), defaults[i].second) << links[i];
        defaults[i].first->setText(QStringLiteral("x"));
        click(link(links[i]));
        EXPECT_EQ(textOf(defaults[i].first), defaults[i].second) << links[i];
    }
    EXPECT_EQ(textOf(form->snmpVersionCombo), "1");
    EXPECT_EQ(form->snmpVersionCombo->count(), 2);
    EXPECT_EQ(textOf(form->snmpActionCombo), "Walk");
    EXPECT_EQ(form->snmpActionCombo->count(), 2);
}

TEST_F(ZmTestViewsTest, BoxesReachTheAgentAsArguments)
{
    standardStart();
    agent->script("", "\nResult: printed\n");
    fill({{form->icaHost, "citrix1"},
          {form->icaPort, "1495"},
          {form->icaTimeout, "4"},
          {form->icaAlarm, "800"}});
    EXPECT_EQ(ranWith(form->icaTestButton),
              (Args{"-ica", "-h", "citrix1", "-p", "1495", "-t", "4", "-r", "800"}));
    EXPECT_EQ(out(form->icaOutput), "Result: printed");
    form->icaAlarm->clear();
    EXPECT_EQ(ranWith(form->icaTestButton), (Args{"-ica", "-h", "citrix1", "-p", "1495", "-t", "4"}));

    fill({{form->urlUrl, "http://web/"},
          {form->urlAlarm, ""},
          {form->urlPattern, "quick brown"},
          {form->urlAnti, "Status: OK"}});
    struct UrlCase {
        bool patternCase, antiCase;
        const char *pattern, *anti;
        Args tail;
    } urlCases[] = {
        {false, false, "quick brown", "Status: OK", {"-m", "quick brown", "-a", "Status: OK"}},
        {true, true, "quick brown", "Status: OK", {"-m", "quick brown", "-c", "-a", "Status: OK", "-e"}},
        {true, true, "", "", {}}, // a ticked box without a pattern adds nothing
        {false, true, "", "bad", {"-a", "bad", "-e"}},
    };
    for (const UrlCase &c : urlCases) {
        form->urlPatternCheck->setChecked(c.patternCase);
        form->urlAntiCheck->setChecked(c.antiCase);
        fill({{form->urlPattern, c.pattern}, {form->urlAnti, c.anti}});
        Args want = {"-url", "-u", "http://web/", "-p", "80", "-t", "5"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(ranWith(form->urlTestButton), want) << c.pattern << "/" << c.anti;
    }
    fill({{form->urlAlarm, "250"}, {form->urlAnti, ""}});
    EXPECT_EQ(ranWith(form->urlTestButton),
              (Args{"-url", "-u", "http://web/", "-p", "80", "-t", "5", "-r", "250"}));

    // The SNMP boxes are trimmed in place; the ICA and URL boxes are not.
    fill({{form->snmpHost, "  10.0.0.9 "},
          {form->snmpOid, " .1.3.6 "},
          {form->snmpComStr, " com "},
          {form->snmpTimeout, " 2 "}});
    EXPECT_EQ(ranWith(form->snmpRunButton),
              (Args{"-snmp", "-w", "-v", "1", "-c", "com", "-h", "10.0.0.9", "-o", ".1.3.6", "-t", "2"}));
    EXPECT_EQ(textOf(form->snmpHost), "10.0.0.9");
    EXPECT_EQ(textOf(form->snmpComStr), "com");
    form->snmpActionCombo->setCurrentText(QStringLiteral("Get"));
    form->snmpVersionCombo->setCurrentText(QStringLiteral("2c"));
    EXPECT_EQ(ranWith(form->snmpRunButton),
              (Args{"-snmp", "-g", "-v", "2c", "-c", "com", "-h", "10.0.0.9", "-o", ".1.3.6", "-t", "2"}));
    // The ping needs neither OID nor community.
    fill({{form->snmpOid, ""}, {form->snmpComStr, ""}, {form->snmpHost, " pinged "}});
    EXPECT_EQ(ranWith(form->pingRunButton), (Args{"-ping", "-h", "pinged", "-t", "2"}));
    EXPECT_EQ(out(form->snmpOutput), "Result: printed");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmTestViewsTest, EmptyBoxesAreToldInOrderAndNothingRuns)
{
    standardStart();
    struct Case {
        ZmActionLabel *run;
        std::vector<std::pair<QLineEdit *, const char *>> boxes;
        const char *message;
    } cases[] = {
        {form->icaTestButton,
         {{form->icaHost, ""}, {form->icaPort, ""}},
         "Hostname/IP Address cannot be blank."},
        {form->icaTestButton, {{form->icaHost, "h"}, {form->icaTimeout, ""}}, "Port cannot be blank."},
        {form->icaTestButton, {{form->icaPort, "1"}}, "Timeout cannot be blank."},
        {form->urlTestButton, {{form->urlUrl, " "}, {form->urlPort, ""}}, "Port cannot be blank."},
        {form->urlTestButton, {{form->urlUrl, ""}}, "URL cannot be blank."},
        {form->urlTestButton,
         {{form->urlUrl, "u"}, {form->urlPort, "1"}, {form->urlTimeout, ""}},
         "Timeout cannot be blank."},
        {form->snmpRunButton,
         {{form->snmpHost, "   "}, {form->snmpOid, ""}},
         "SNMP Hostname/IP cannot be empty."},
        {form->snmpRunButton, {{form->snmpHost, "h"}}, "SNMP OID cannot be empty."},
        {form->snmpRunButton, {{form->snmpOid, "1.3.6"}}, "SNMP OID must start with '.1'."},
        {form->snmpRunButton,
         {{form->snmpOid, ".1.3"}, {form->snmpComStr, " "}},
         "SNMP Community String cannot be empty."},
        {form->snmpRunButton,
         {{form->snmpComStr, "c"}, {form->snmpTimeout, ""}},
         "SNMP Timoeut cannot be empty."},
        {form->pingRunButton, {{form->snmpHost, ""}}, "SNMP Hostname/IP cannot be empty."},
        {form->pingRunButton, {{form->snmpHost, "h"}}, "SNMP Timoeut cannot be empty."},
    };
    form->icaOutput->setPlainText(QStringLiteral("old"));
    for (const Case &c : cases) {
        fill(c.boxes);
        prompter.shown.clear();
        click(c.run);
        ASSERT_EQ(prompter.shown.size(), 1u) << c.message;
        EXPECT_EQ(prompter.shown[0].title, "Information");
        EXPECT_EQ(prompter.shown[0].text, c.message);
        EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
    }
    EXPECT_EQ(agent->count("-ica") + agent->count("-url") + agent->count("-snmp") + agent->count("-ping"), 0);
    EXPECT_TRUE(form->icaOutput->toPlainText().isEmpty());
}

TEST_F(ZmTestViewsTest, TheRealAgentAgainstThePeers)
{
    standardStart();
    useRealAgent();
    ZmIcaPeer ica;
    ASSERT_TRUE(ica.start({"g=greeting"}));
    fill({{form->icaHost, "127.0.0.1"}, {form->icaPort, std::to_string(ica.port("g")).c_str()}});
    click(form->icaTestButton);
    EXPECT_NE(out(form->icaOutput).find("Result: Success ("), std::string::npos) << out(form->icaOutput);

    ZmHttpPeer web;
    ASSERT_TRUE(web.start());
    std::string page = web.url("/page");
    fill({{form->urlUrl, page.c_str()}, {form->urlPattern, "quick brown"}, {form->urlAnti, "Status: OK"}});
    click(form->urlTestButton);
    std::string url = out(form->urlOutput);
    EXPECT_NE(url.find("Final Result:   Success"), std::string::npos) << url;
    EXPECT_NE(url.find("Alarms:\n  ANTI-PATTERN FOUND IN PAGE (Status: OK)."), std::string::npos) << url;
    EXPECT_EQ(url.find("PATTERN NOT FOUND"), std::string::npos) << url;

    ZmSnmpPeer snmp;
    if (snmp.start() < 0)
        GTEST_SKIP() << "snmpd did not start: " << snmp.errors();
    ASSERT_EQ(
        zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "SnmpPort", zmRegValueDword(uint32_t(snmp.port()))),
        ZM_ERROR_SUCCESS);
    fill({{form->snmpHost, "127.0.0.1"},
          {form->snmpOid, zmsnmptest::kSysName},
          {form->snmpComStr, zmsnmptest::kCommunity}});
    form->snmpActionCombo->setCurrentText(QStringLiteral("Get"));
    click(form->snmpRunButton);
    std::string got = out(form->snmpOutput);
    EXPECT_NE(got.find(std::string(zmsnmptest::kSysName) + " --> "), std::string::npos) << got;
    EXPECT_NE(got.find(zmsnmptest::kSysNameValue), std::string::npos) << got;
}

} // namespace
