// The settings editor of the three configuration views.
#include <QTextCursor>
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/svcctl_fixture.h"
#include "managers/gatewaymanager/gwread_fixture.h"
#include "managers/gatewaymanager/mainform_fixture.h"
#include "managers/lib/applocale.h"
#include "tests/support/userlocale.h"
#include "zm/platform/clock.h"

namespace
{

const std::string kIni = "; settings \xe9\r\n"
                         "serverurl=https://srv.example/tunnel\r\n"
                         "listenport=15000\r\n"
                         "\r\n"
                         "debug=\r\n"
                         "useproxy=n\r\n"
                         "proxyserver=proxy:3128\r\n"
                         "unknown=kept\r\n"
                         "gatewayid=GW1\r\n"
                         "customerid=C1\r\n"
                         "varid=V1\r\n"
                         "updateport=29081\r\n"
                         "updatethreads=30\r\n"
                         "#remoteupdateserver=127.0.0.1\r\n"
                         "#remoteupdateport=15000\r\n";

using ZmGwEditorTest = ZmGwFormTest;

TEST_F(ZmGwEditorTest, ASaveWithoutEditLeavesTheFileAndOneEditChangesOnlyItsLine)
{
    standardStart(kIni);
    EXPECT_EQ(textOf(form->urlText), "https://srv.example/tunnel");
    EXPECT_EQ(textOf(form->pserverText), "proxy");
    EXPECT_EQ(textOf(form->pportText), "3128");
    EXPECT_EQ(textOf(form->ownGidText), "GW1");

    form->save();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Information");
    EXPECT_EQ(prompter.shown[0].text, "No changes have been made.");
    EXPECT_EQ(ini(), kIni);

    // Blanks added to a gateway field are trimmed away: still no change.
    type(form->urlText, "https://srv.example/tunnel  ");
    EXPECT_TRUE(form->MFSave->isEnabled());
    form->save();
    EXPECT_EQ(prompter.shown.back().text, "No changes have been made.");
    EXPECT_EQ(textOf(form->urlText), "https://srv.example/tunnel");

    type(form->upthreadsText, "12");
    prompter.shown.clear();
    form->MFSave->trigger();
    std::string expect = kIni;
    expect.replace(expect.find("updatethreads=30"), 16, "updatethreads=12");
    EXPECT_EQ(ini(), expect);
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
    EXPECT_EQ(prompter.shown[0].text,
              "The changes have been saved.\rThe changes require a restart of Kestrune "
              "Gateway Update.\rRestart now?");
    EXPECT_FALSE(form->MFSave->isEnabled());

    // The same blanks in an ownership field are a change of both services.
    type(form->ownCidText, "C1 ");
    prompter.shown.clear();
    form->save();
    EXPECT_EQ(prompter.shown.at(0).text,
              "The changes have been saved.\rThe changes require a restart of Kestrune "
              "Gateway and Kestrune Gateway Update.\rRestart now?");
    EXPECT_NE(ini().find("customerid=C1 \r\n"), std::string::npos);
}

// A "useproxy=yes" file opens with the box ticked (the updater's downloads
// go through the proxy); unticked and saved, the line says "n".
TEST_F(ZmGwEditorTest, AYesLineOpensTickedAndUntickingWritesN)
{
    std::string yes = kIni;
    yes.replace(yes.find("useproxy=n"), 10, "useproxy=yes");
    standardStart(yes);
    EXPECT_TRUE(form->proxyCheck->isChecked());
    EXPECT_TRUE(form->pserverText->isEnabled());
    form->save();
    EXPECT_EQ(ini(), yes) << "a save without edit keeps the line";
    form->proxyCheck->click();
    EXPECT_FALSE(form->proxyCheck->isChecked());
    prompter.shown.clear();
    form->save();
    EXPECT_EQ(ini(), kIni);
}

TEST_F(ZmGwEditorTest, LfLinesAbsentKeysAndTheGatewaysReader)
{
    // LF-only, no proxy keys, the update server named, a last line without break.
    standardStart(
        "serverurl=http://a/b\nlistenport=15000\nremoteupdateserver=up\nremoteupdateport=29081\nx=1");
    EXPECT_FALSE(form->updateCheck->isChecked());
    EXPECT_EQ(textOf(form->remoteupserverText), "up");
    form->proxyCheck->setChecked(true);
    type(form->pserverText, "px");
    type(form->pportText, "8080");
    type(form->puserText, "me");
    type(form->ppwdText, "pw");
    form->updateCheck->setChecked(true);
    type(form->ownVidText, "VAR 9");
    form->save();
    EXPECT_EQ(ini(), "serverurl=http://a/b\r\nlistenport=15000\r\n#remoteupdateserver=127.0.0.1\r\n"
                     "#remoteupdateport=15000\r\nx=1\r\nproxylogin=me\r\nproxypassword=pw\r\nvarid=VAR 9\r\n"
                     "useproxy=y\r\nproxyserver=px:8080\r\n");
    std::map<std::string, std::string> gw = zmGwTestGatewayReads(ini());
    EXPECT_EQ(gw["serverurl"], "http://a/b");
    EXPECT_EQ(gw["useproxy"], "y");
    EXPECT_EQ(gw["proxyserver"], textOf(form->pserverText) + ":" + textOf(form->pportText));
    EXPECT_EQ(gw["proxylogin"], textOf(form->puserText));
    EXPECT_EQ(gw["proxypassword"], textOf(form->ppwdText));
    EXPECT_EQ(gw["varid"], textOf(form->ownVidText));
    EXPECT_EQ(gw["listenport"], "15000");
}

TEST_F(ZmGwEditorTest, ThroughTheGatewayTheUpdatePortFollowsTheListeningPort)
{
    struct Case {
        const char *what, *file;
        bool through; // the update check on after the load
        const char *shownPort, *saved;
    } cases[] = {
        {"no listening port in the file",
         "serverurl=http://a/b\r\nproxyserver=p:1\r\n#remoteupdateserver=127.0.0.1\r\n#remoteupdateport=\r\n",
         true, "15555",
         "serverurl=http://a/"
         "b\r\nproxyserver=p:1\r\n#remoteupdateserver=127.0.0.1\r\n#remoteupdateport=15555\r\n"
         "listenport=15555\r\n"},
        {"a listening port in the file",
         "serverurl=http://a/b\r\nproxyserver=p:1\r\nlistenport=15000\r\n#remoteupdateserver=127.0.0.1\r\n"
         "#remoteupdateport=15000\r\n",
         true, "15555",
         "serverurl=http://a/b\r\nproxyserver=p:1\r\nlistenport=15555\r\n#remoteupdateserver=127.0.0.1\r\n"
         "#remoteupdateport=15555\r\n"},
        {"the update server named",
         "serverurl=http://a/"
         "b\r\nproxyserver=p:1\r\nlistenport=15000\r\nremoteupdateserver=up\r\nremoteupdateport=29081\r\n",
         false, "29081",
         "serverurl=http://a/"
         "b\r\nproxyserver=p:1\r\nlistenport=15555\r\nremoteupdateserver=up\r\nremoteupdateport=29081\r\n"},
    };
    for (const Case &c : cases) {
        form.reset();
        standardStart(c.file);
        EXPECT_EQ(form->updateCheck->isChecked(), c.through) << c.what;
        type(form->portText, "15555");
        EXPECT_EQ(textOf(form->remoteupportText), c.shownPort) << c.what;
        EXPECT_EQ(form->remoteupportText->isEnabled(), !c.through) << c.what;
        form->save();
        EXPECT_EQ(ini(), c.saved) << c.what;
        // A new listening port concerns the gateway alone.
        ASSERT_EQ(prompter.shown.size(), 1u) << c.what;
        EXPECT_EQ(prompter.shown[0].text, "The changes have been saved.\rThe changes require a restart of "
                                          "Kestrune Gatway.\rRestart now?")
            << c.what;
    }
}

TEST_F(ZmGwEditorTest, AFileThatCannotBeReadAtSaveStaysWhole)
{
    standardStart(kIni);
    type(form->portText, "16000");
    // Something else stands in its place now: the save must not replace it.
    std::filesystem::remove(home.sub("gateway.ini"));
    std::filesystem::create_directory(home.sub("gateway.ini"));
    zmTestWriteFile(home.sub("gateway.ini/inside"), "x");
    form->save();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Save Failed"});
    EXPECT_EQ(zmTestReadFile(home.sub("gateway.ini/inside")), "x");
    EXPECT_TRUE(form->MFSave->isEnabled()); // the edit is still there to save

    // A link to itself: the system's reason, in the box's English whatever
    // the user's locale.
    std::filesystem::remove_all(home.sub("gateway.ini"));
    std::filesystem::create_symlink(home.sub("gateway.ini"), home.sub("gateway.ini"));
    std::optional<ZmUserLocale> user;
    if (ZmUserLocale::made()) {
        user.emplace();
        std::setlocale(LC_ALL, "");
    }
    prompter.shown.clear();
    form->save();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Save Failed"});
    EXPECT_NE(prompter.shown[0].text.find("could not be read: Too many levels of symbolic links."),
              std::string::npos)
        << prompter.shown[0].text;
}

TEST_F(ZmGwEditorTest, ASaveLeavesTheProxyPasswordToTheOwnerAlone)
{
    standardStart(kIni + "proxypassword=pw\r\n");
    const std::string path = home.sub("gateway.ini");
    auto modeOf = [&] {
        struct stat st {
        };
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // As an installer under umask 022 left it.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    type(form->portText, "16000");
    form->save();
    EXPECT_NE(ini().find("listenport=16000\r\n"), std::string::npos);
    EXPECT_EQ(modeOf(), 0600u);
    // What the owner narrowed further stays so.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    type(form->portText, "16001");
    form->save();
    EXPECT_NE(ini().find("listenport=16001\r\n"), std::string::npos);
    EXPECT_EQ(modeOf(), 0400u);
}

// The files' text is UTF-8, whatever the user's locale: what a person types
// is written as its UTF-8 bytes, as the gateway and its updater read them; a
// value nobody edited keeps its bytes, also where they are no UTF-8 (shown
// with U+FFFD), in gateway.ini and in the lists alike.
TEST_F(ZmGwEditorTest, TypedTextIsWrittenAsUtf8AndUntouchedBytesStay)
{
    zmTestWriteFile(home.sub("override/clientlist.txt"), "Caf\xe9-PC\r\n\r\n");
    standardStart(kIni + "proxylogin=J\xfcrgen\r\n");
    EXPECT_EQ(form->puserText->text().toStdString(), QStringLiteral("J\uFFFDrgen").toStdString());
    EXPECT_EQ(form->cidlist->toPlainText().toStdString(), QStringLiteral("Caf\uFFFD-PC\n\n").toStdString());
    EXPECT_FALSE(form->MFSave->isEnabled());

    typeText(form->ownCidText, QStringLiteral("Şirket İstanbul"));
    QTextCursor end = form->cidlist->textCursor();
    end.movePosition(QTextCursor::End);
    form->cidlist->setTextCursor(end);
    typeKeys(form->cidlist, QStringLiteral("Şirket-PC"));
    prompter.answers = {false};
    form->save();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
    std::map<std::string, std::string> gw = zmGwTestGatewayReads(ini());
    EXPECT_EQ(gw["customerid"], "Şirket İstanbul");
    EXPECT_EQ(gw["proxylogin"], "J\xfcrgen");
    EXPECT_EQ(zmTestReadFile(home.sub("override/clientlist.txt")), "Caf\xe9-PC\r\nŞirket-PC\r\n\r\n");
    EXPECT_EQ(form->ownCidText->text().toStdString(), QStringLiteral("Şirket İstanbul").toStdString());
    EXPECT_FALSE(form->MFSave->isEnabled());

    // A letter that a single-byte form would not tell apart is a change.
    typeText(form->ownCidText, QStringLiteral("Širket İstanbul"));
    EXPECT_TRUE(form->MFSave->isEnabled());
}

// A home whose folder is gone: the save says so at once, the path as it is
// written and the reason in the box's English whatever the user's locale.
TEST_F(ZmGwEditorTest, ASaveIntoAMissingHomeSaysSoAtOnce)
{
    const std::string gone = home.sub("Ördner");
    registerHome("CurrentControlSet", gone);
    ASSERT_TRUE(startManager());
    for (const auto &[field, value] : {std::pair{form->portText, "15000"},
                                       {form->urlText, "https://srv.example/tunnel"},
                                       {form->pserverText, "proxy"},
                                       {form->pportText, "3128"}})
        field->setText(QString::fromLatin1(value));
    std::optional<ZmUserLocale> user;
    if (ZmUserLocale::made()) {
        user.emplace();
        std::setlocale(LC_ALL, ""); // as the application object does
        zmMgrProgramLocale();
    }
    std::vector<int64_t> sleeps;
    zmPlatClockFake(1704164645);
    zmPlatClockOnSleep([&](int64_t ms) { sleeps.push_back(ms); });
    prompter.shown.clear();
    form->save();
    zmPlatClockOnSleep(nullptr);
    zmPlatClockReal();
    ASSERT_EQ(prompter.titles(), std::vector<std::string>{"Save Failed"});
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 0) << sleeps.size() << " sleeps";
    const QString shown = zmToQt(prompter.shown[0].text);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(gone + "/gateway.ini"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("No such file or directory"))) << shown.toStdString();
    EXPECT_TRUE(form->MFSave->isEnabled());
}

TEST_F(ZmGwEditorTest, ValidationStopsTheSaveAtTheFirstEmptyField)
{
    standardStart(kIni);
    struct Case {
        QLineEdit *field;
        bool proxy;
        const char *title, *text;
    } cases[] = {
        {form->portText, false, "Invalid Listening Port", "Listening Port cannot be left blank."},
        {form->urlText, false, "Invalid Remote URL", "Remote URL cannot be left blank."},
        {form->pserverText, true, "Invalid Proxy Server", "Proxy Server cannot be left blank."},
        {form->pportText, true, "Invalid Proxy Port", "Proxy Port cannot be left blank."},
    };
    for (const Case &c : cases) {
        form->proxyCheck->setChecked(c.proxy);
        std::string was = textOf(c.field);
        type(c.field, "   ");
        prompter.shown.clear();
        form->save();
        ASSERT_EQ(prompter.shown.size(), 1u) << c.title;
        EXPECT_EQ(prompter.shown[0].title, c.title);
        EXPECT_EQ(prompter.shown[0].text, c.text);
        EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
        EXPECT_EQ(ini(), kIni) << c.title;
        type(c.field, was);
    }
    // The proxy's fields are required also while the proxy is off: a file
    // without a proxy server is not saved until they are filled.
    form.reset();
    const std::string noProxy = "serverurl=https://srv.example/tunnel\r\nlistenport=15000\r\nuseproxy=n\r\n";
    standardStart(noProxy);
    EXPECT_FALSE(form->proxyCheck->isChecked());
    type(form->urlText, "https://srv.example/other");
    prompter.shown.clear();
    form->save();
    EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Invalid Proxy Server"});
    form->pserverText->setText(QStringLiteral("proxy"));
    prompter.shown.clear();
    form->save();
    EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Invalid Proxy Port"});
    EXPECT_EQ(ini(), noProxy);
    form->pportText->setText(QStringLiteral("3128"));
    prompter.shown.clear();
    prompter.answers = {false};
    form->save();
    EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
    EXPECT_EQ(ini(), "serverurl=https://srv.example/other\r\nlistenport=15000\r\nuseproxy=n\r\n"
                     "proxyserver=proxy:3128\r\n");
}

// "V1", a line break and "listenport=1" in a field would give the gateway a
// setting nobody typed, NUL would end the file for it, and a line longer
// than it reads ends its reading: the save names the field and writes
// neither gateway.ini nor the lists.
TEST_F(ZmGwEditorTest, AValueThatWouldNotStayItsOneLineIsRefused)
{
    const UnfitCase cases[] = {
        {&ZmGwMainForm::ownVidText, "V1\nlistenport=1", "Invalid VAR ID", breakRefused("VAR ID")},
        {&ZmGwMainForm::urlText, "https://srv.example/tunnel\r", "Invalid Remote URL",
         breakRefused("Remote URL")},
        {&ZmGwMainForm::ppwdText, std::string("pw\0x", 4), "Invalid Proxy Password",
         breakRefused("Proxy Password")},
        {&ZmGwMainForm::pportText, "3128\r\nuseproxy=y", "Invalid Proxy Port", breakRefused("Proxy Port")},
        {&ZmGwMainForm::upthreadsText, std::string(1986, '3'), "Invalid Threads",
         "Threads is too long: a line of gateway.ini holds at most 1999 characters.\rNothing has been "
         "saved."},
        {&ZmGwMainForm::urlText, std::string(1989, 'u'), "", ""},
    };
    for (const UnfitCase &c : cases) {
        form.reset();
        std::filesystem::remove(home.sub("override/iplist.txt"));
        standardStart(kIni);
        SCOPED_TRACE(c.title + ", " + std::to_string(c.value.size()) + " characters");
        form->iplist->setPlainText(QStringLiteral("10.0.0.1"));
        if (saveWith(c)) {
            EXPECT_EQ(zmGwTestGatewayReads(ini())["serverurl"], c.value);
            continue;
        }
        EXPECT_EQ(ini(), kIni);
        EXPECT_FALSE(std::filesystem::exists(home.sub("override/iplist.txt")));
    }
}

TEST_F(ZmGwEditorTest, ReloadAsksAndReadsListsAndFileAgain)
{
    standardStart(kIni);
    form->reload();
    EXPECT_EQ(prompter.shown.back().text, "No changes have been made. Nothing to reload.");
    type(form->portText, "1");
    form->iplist->setPlainText(QStringLiteral("10.0.0.1"));
    prompter.answers = {false};
    form->reload();
    EXPECT_EQ(prompter.shown.back().title, "Reload Confirmation");
    EXPECT_EQ(prompter.shown.back().text, "All changes will be LOST!\rAre you sure you want to reload?");
    EXPECT_EQ(textOf(form->portText), "1");
    zmTestWriteFile(home.sub("override/iplist.txt"), "10.0.0.9\r\n\r\n");
    prompter.answers = {true};
    form->MFReload->trigger();
    EXPECT_EQ(textOf(form->portText), "15000");
    EXPECT_EQ(textOf(form->iplist), "10.0.0.9\n\n");
    EXPECT_FALSE(form->MFSave->isEnabled());
}

class ZmGwRestartTest : public ZmGwFormTest
{
protected:
    void bothRunning(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> options = {"--journal", home.sub("journal")};
        options.insert(options.end(), extra.begin(), extra.end());
        gw = services.create(ZM_GW_SERVICE, options);
        up = services.create(ZM_GWUP_SERVICE, options);
        ASSERT_TRUE(ZmTestServices::bringTo(gw, ZM_GW_SERVICE, "Running"));
        ASSERT_TRUE(ZmTestServices::bringTo(up, ZM_GWUP_SERVICE, "Running"));
    }
    ZmTestServices services;
    ZmScHandle gw = nullptr, up = nullptr;
};

TEST_F(ZmGwRestartTest, TheOfferRestartsWhatTheChangeConcerns)
{
    bothRunning({"--slow-stop", "300"});
    standardStart(kIni);
    const std::string G = ZM_GW_SERVICE, U = ZM_GWUP_SERVICE;
    struct Case {
        QLineEdit *field;
        const char *value, *line;
        std::vector<std::string> journal;
    } cases[] = {
        {form->urlText,
         "http://x/y",
         "The changes require a restart of Kestrune Gatway.",
         {G + " stop", G + " running"}},
        {form->upPortText,
         "29082",
         "The changes require a restart of Kestrune Gateway Update.",
         {U + " stop", U + " running"}},
        {form->ownGidText,
         "GW2",
         "The changes require a restart of Kestrune Gateway and Kestrune Gateway Update.",
         {U + " stop", G + " stop", G + " running", U + " running"}},
    };
    for (const Case &c : cases) {
        zmTestWriteFile(home.sub("journal"), "");
        type(c.field, c.value);
        prompter.shown.clear();
        prompter.answers = {true};
        form->save();
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text,
                  std::string("The changes have been saved.\r") + c.line + "\rRestart now?");
        EXPECT_EQ(journal(c.journal.size()), c.journal) << c.line;
        ZmTestServices::waitState(ZM_GW_SERVICE, "Running");
        ZmTestServices::waitState(ZM_GWUP_SERVICE, "Running");
        EXPECT_EQ(ZmTestServices::status(ZM_GW_SERVICE), "Running") << c.line;
        EXPECT_EQ(ZmTestServices::status(ZM_GWUP_SERVICE), "Running") << c.line;
    }
    // No leaves the services alone.
    zmTestWriteFile(home.sub("journal"), "");
    type(form->urlText, "http://z/y");
    prompter.answers = {false};
    form->save();
    usleep(200000);
    EXPECT_TRUE(journal().empty());
}

} // namespace
