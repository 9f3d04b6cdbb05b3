// The remote-control view of the agent manager's window: the compatibility
// check of the four components and the install of what is missing.
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "managers/agentmanager/agenthome.h"
#include "managers/agentmanager/mainform.h"
#include "managers/agentmanager/rcdownload.h"

#define SEP ZM_PATH_SEP_STR

QWidget *ZmMainForm::buildRcFrame()
{
    QWidget *f = addFrame("RemoteControl", "RcFrame", "Remote Control");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    const std::pair<const char *, QLabel **> rows[] = {
        {"Remote Control is Available:", &RcAvail},
        {"Kestrune Agent Compatible:", &RcCompKsAg},
        {"Tidewell Agent Compatible:", &RcCompTdwlAg},
        {"Tidewell RMR Compatible:", &RcCompTdwlRmr},
        {"Tidewell Remote Control Installed:", &RcCompTdwlRc},
    };
    const char *names[] = {"RcAvail", "RcCompKsAg", "RcCompTdwlAg", "RcCompTdwlRmr", "RcCompTdwlRc"};
    int r = 0;
    for (const auto &[caption, label] : rows) {
        grid->addWidget(zmPlainLabel(caption, f), r, 0);
        grid->addWidget(*label = zmValueLabel(names[r], f), r, 1);
        ++r;
    }
    grid->addWidget(
        CheckRcNow = zmActionLink(
            "CheckRcNow", "Check Now", f, [this] { checkRcNow(); }, "Check for Remote Control now"),
        0, 2);
    lay->addLayout(grid);
    lay->addWidget(RcInstall = zmActionLink("RcInstall", "Install Needed Updates Now", f, [this] {
                       // The download runs the event loop: a second click waits for the first.
                       if (RcInstall->isEnabled() && RcInstall->text() != QLatin1String("Running install..."))
                           installRc();
                   }));
    RcOutput = new QPlainTextEdit(f);
    RcOutput->setObjectName(QStringLiteral("RcOutput"));
    RcOutput->setReadOnly(true);
    lay->addWidget(RcOutput);
    auto *links = new QHBoxLayout;
    links->addWidget(RcCopy = zmActionLink("RcCopy", "Copy", f, [this] {
                         if (!RcCopy->isEnabled())
                             return;
                         QApplication::clipboard()->clear();
                         QApplication::clipboard()->setText(RcOutput->toPlainText());
                     }));
    links->addWidget(RcClear = zmActionLink("RcClear", "Clear", f, [this] {
                         if (RcClear->isEnabled())
                             RcOutput->clear();
                     }));
    links->addStretch();
    lay->addLayout(links);
    lay->addWidget(dlMsg = zmValueLabel("dlMsg", f));
    dlMsg->setText(QStringLiteral("Downloading xxxxx package..."));
    ProgressBarDownload = new QProgressBar(f);
    ProgressBarDownload->setObjectName(QStringLiteral("ProgressBarDownload"));
    lay->addWidget(ProgressBarDownload);
    return f;
}

std::string ZmMainForm::checkRemoteControl()
{
    auto yesNo = [](QLabel *label, bool yes) {
        label->setText(yes ? QStringLiteral("Yes") : QStringLiteral("No"));
    };
    yesNo(RcCompKsAg, versionAbove(zmFromQt(agentVersion->text()), 211043));
    std::string program = zmSisterProgram(registry().zmRegistryGet(
        ZM_ROOT_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" ZM_SISTER_SERVICE, "ImagePath"));
    sisterHome_ = ZmFunctionsForm::zmGetParentDir(program);
    yesNo(RcCompTdwlAg, !program.empty() && versionAbove(console(program, {"-v"}), 200017));
    bool sister = !sisterHome_.empty();
    yesNo(RcCompTdwlRmr,
          sister &&
              versionAbove(console(sisterHome_ + SEP "products" SEP "C1" SEP "tdwlrmr" ZM_EXE_SUFFIX, {"-v"}),
                           200017));
    yesNo(RcCompTdwlRc,
          sister && versionAbove(functions().zmGetFileContents(
                                     sisterHome_ + SEP "products" SEP "C6" SEP "version", false),
                                 100005));
    bool all = true;
    for (QLabel *l : {RcCompKsAg, RcCompTdwlAg, RcCompTdwlRmr, RcCompTdwlRc})
        all = all && l->text() == QLatin1String("Yes");
    for (ZmActionLabel *l : {RcInstall, RcCopy, RcClear})
        l->setEnabled(!all);
    return all ? "Yes" : "No";
}

void ZmMainForm::checkRcNow()
{
    CheckRcNow->setText(QStringLiteral("Checking..."));
    zmSetLabelColour(CheckRcNow, ZmLabelColour::Placeholder);
    RcAvail->setText(zmToQt(checkRemoteControl()));
    functions().zmSleep(500);
    CheckRcNow->setText(QStringLiteral("Check Now"));
    zmSetLabelColour(CheckRcNow, ZmLabelColour::Idle);
}

const std::string &ZmMainForm::managerFolder()
{
    managerFolder_ = zmRcSettings(registry(), zmFromQt(QCoreApplication::applicationDirPath())).managerFolder;
    return managerFolder_;
}

void ZmMainForm::appendRc(const std::string &text)
{
    RcOutput->setPlainText(RcOutput->toPlainText() + zmToQt(text));
    functions().zmSleep(0);
}

std::string ZmMainForm::downloadFile(const std::string &url, const std::string &path)
{
    auto total = std::make_shared<long long>(-1);
    ZmDownloadEvents events;
    events.responseStart = [this, total](long long length) {
        *total = length;
        // Without a length the bar shows that something is under way.
        if (length > 0 && length <= INT32_MAX)
            ProgressBarDownload->setRange(0, int(length));
        else
            ProgressBarDownload->setRange(0, 0);
        ProgressBarDownload->setValue(0);
    };
    events.dataAvailable = [this, total](long long count) {
        if (*total > 0 && *total <= INT32_MAX)
            ProgressBarDownload->setValue(int(std::min(count, *total)));
    };
    return zmDownloadFile(url, path, events);
}

bool ZmMainForm::installPackage(const ZmRcPackage &p)
{
    appendRc("\r\nGetting update for " + p.product + "...");
    std::string zip = p.zip.empty() ? "agent-" + osId_ + ".zip" : p.zip;
    dlMsg->setText(zmToQt("Downloading " + zip + "..."));
    dlMsg->setVisible(true);
    ProgressBarDownload->setVisible(true);
    std::string download = managerFolder_ + SEP "tmp" SEP "manager" SEP + p.zip;
    std::string why =
        p.zip.empty() ? "The OS id '" + osId_ + "' makes no file name." : downloadFile(p.url, download);
    if (!why.empty()) {
        dlMsg->setText(zmToQt("FAILED to download " + zip + ".\r\n" + why));
        ProgressBarDownload->setVisible(false);
        appendRc("FAILED!.");
        return false;
    }
    appendRc("Success.");
    dlMsg->setVisible(false);
    ProgressBarDownload->setVisible(false);
    appendRc("\r\nInstalling update for " + p.product + "...");
    std::string err;
    if (p.staged.empty())
        err = "The " ZM_SISTER_SERVICE " is not installed: there is no folder to put its package in.";
    if (err.empty() && zmStagePackage(download, p.staged, p.lock, &err)) {
        appendRc("Success.");
        return true;
    }
    appendRc("FAILED!.");
    prompter_.message("Install Failed", err, ZmBoxIcon::Exclamation);
    return false;
}

void ZmMainForm::installRc()
{
    RcInstall->setText(QStringLiteral("Running install..."));
    zmSetLabelColour(RcInstall, ZmLabelColour::Placeholder);
    RcOutput->setPlainText(QStringLiteral("NOTE: IF THE KESTRUNE AGENT IS GETTING UPDATE, THEN THIS GUI"));
    appendRc("\r\n            MIGHT GET CLOSED DURING THE UPDATE INSTALL. PLEASE RESTART "
             "\r\n            THIS GUI AND CHECK THE STATUS IN THIS CASE.\r\n");
    managerFolder();
    ZmFunctionsForm::zmDirCreateOrg(managerFolder_ + SEP "tmp");
    ZmFunctionsForm::zmDirCreateOrg(managerFolder_ + SEP "tmp" SEP "manager");
    checkRcNow();
    const std::pair<ZmRcComponent, QLabel *> labels[] = {{ZmRcComponent::SisterAgent, RcCompTdwlAg},
                                                         {ZmRcComponent::Roamer, RcCompTdwlRmr},
                                                         {ZmRcComponent::RemoteControl, RcCompTdwlRc},
                                                         {ZmRcComponent::Agent, RcCompKsAg}};
    ZmRcSettings settings = zmRcSettings(registry(), managerFolder_);
    bool ok = true;
    for (const ZmRcPackage &p : zmRcPackages(settings, home(), sisterHome_, osId_)) {
        for (const auto &[component, label] : labels) {
            if (ok && component == p.component && label->text() == QLatin1String("No"))
                ok = installPackage(p);
        }
    }
    functions().zmSleep(500);
    RcInstall->setText(QStringLiteral("Install Needed Updates Now"));
    zmSetLabelColour(RcInstall, ZmLabelColour::Idle);
    if (!ok)
        return;
    appendRc("\r\n\r\nNOTE: THE INSTALLS MIGHT TAKE A FEW MINUTES TO REGISTER."
             "\r\n            PLEASE USE THE 'Check Now' BUTTON TO REFRESH THIS SCREEN.");
    checkRcNow();
}
