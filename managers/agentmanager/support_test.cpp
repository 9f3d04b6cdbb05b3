// The Support view: each component's tests reach its program as arguments,
// and the output is shown whole.
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>

#include "managers/agentmanager/mainform_fixture.h"

namespace
{

using ZmSupportTest = ZmMainFormTest;

TEST_F(ZmSupportTest, EachTestReachesItsProgramAsArguments)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char *component, *test;
        bool agentRuns;
        Args args;
    } cases[] = {
        {"Agent", "version", true, {"-v"}},
        {"Agent", "connect", true, {"-connect", "gw.example", "8443", "", "cust 1"}},
        {"Agent", "gwinfo", true, {"-gwinfo", "-s", "gw.example", "-p", "8443"}},
        {"Agent", "services", true, {"-services", "-l"}},
        {"Agent", "netstat", true, {"-netstat"}},
        {"Agent", "fileid", true, {"-fileid"}},
        {"Agent Update", "connect", false, {"-connect", "up.example", "81"}},
        {"Agent Update", "version", false, {"-v"}},
        {"Agent Update", "osid", false, {"-osid"}},
    };
    standardStart();
    form->updateCheck->setChecked(false);
    const std::pair<QLineEdit *, const char *> fields[] = {
        {form->gwipText, "gw.example"},   {form->gwportText, "8443"},     {form->varidText, ""},
        {form->customeridText, "cust 1"}, {form->upipText, "up.example"}, {form->upportText, "81"}};
    for (const auto &[field, text] : fields)
        type(field, text);
    agent->script("", "first line\n\nthird\n");
    for (const Case &c : cases) {
        form->componentCombo->setCurrentText(QString::fromLatin1(c.component));
        form->testCombo->setCurrentText(QString::fromLatin1(c.test));
        ASSERT_EQ(textOf(form->testCombo), c.test);
        size_t agentRuns = agent->runs().size(), updaterRuns = updater->runs().size();
        click(form->supportRunButton);
        ZmFakeConsole &ran = c.agentRuns ? *agent : *updater;
        ASSERT_EQ(ran.runs().size(), (c.agentRuns ? agentRuns : updaterRuns) + 1) << c.test;
        EXPECT_EQ(ran.runs().back().args, c.args) << c.component << " " << c.test;
        EXPECT_EQ((c.agentRuns ? updater : agent)->runs().size(), c.agentRuns ? updaterRuns : agentRuns);
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmSupportTest, OutputCopyClearAndTheComponentSwitch)
{
    standardStart();
    const std::vector<std::string> agentTests = {"citrix", "computer", "config",   "connect", "disk",
                                                 "fileid", "gwinfo",   "mac",      "netstat", "osid",
                                                 "poll",   "profile",  "services", "support", "version"};
    auto listed = [this] {
        std::vector<std::string> t;
        for (int i = 0; i < form->testCombo->count(); ++i)
            t.push_back(zmFromQt(form->testCombo->itemText(i)));
        return t;
    };
    EXPECT_EQ(textOf(form->componentCombo), "Agent");
    EXPECT_EQ(listed(), agentTests);
    EXPECT_EQ(textOf(form->testCombo), "citrix");
    form->componentCombo->setCurrentText(QStringLiteral("Agent Update"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"connect", "fileid", "osid", "version"}));
    EXPECT_EQ(textOf(form->testCombo), "connect");

    updater->script("connect", "\nConnecting...\nConnected to up:80\n");
    click(form->supportRunButton);
    EXPECT_EQ(zmFromQt(form->outputText->toPlainText()), "Connecting...\nConnected to up:80");
    click(form->supportCopyButton);
    EXPECT_EQ(QApplication::clipboard()->text(), form->outputText->toPlainText());
    click(form->supportClearButton);
    EXPECT_TRUE(form->outputText->toPlainText().isEmpty());
    form->testCombo->setCurrentText(QStringLiteral("osid"));
    click(form->supportRunButton); // prints nothing: the box stays empty, not "Running..."
    EXPECT_TRUE(form->outputText->toPlainText().isEmpty());
}

TEST_F(ZmSupportTest, FileIdShowsTheRealAgentsOptions)
{
    standardStart();
    std::filesystem::copy_file(zmTestBinDir() + "/" ZM_AGENT_EXE, home.sub(ZM_AGENT_EXE),
                               std::filesystem::copy_options::overwrite_existing);
    form->testCombo->setCurrentText(QStringLiteral("fileid"));
    click(form->supportRunButton);
    std::string out = zmFromQt(form->outputText->toPlainText());
    EXPECT_EQ(out.rfind("Syntax: ", 0), 0u) << out;
    EXPECT_NE(out.find("-gwinfo [-s host/ip] [-p port] [-f outfile]"), std::string::npos) << out;
}

} // namespace
