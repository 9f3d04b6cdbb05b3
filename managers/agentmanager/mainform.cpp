#include "managers/agentmanager/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplashScreen>
#include <QVBoxLayout>
#include <cerrno>
#include <sys/stat.h>

#include "common/remotecfg.h"
#include "common/strings.h"
#include "managers/agentmanager/agenthome.h"
#include "managers/agentmanager/conntests.h"
#include "managers/agentmanager/extensions.h"
#include "managers/agentmanager/support.h"

namespace
{

const char *const kServicesHelp[] = {
    "The Kestrune Update Service has a built in ",
    "babysit feature that will start the Kestrune Agent when it detects that it ",
    "is down. Therefore, starting the Kestrune Update Service will automatically ",
    "start the Kestrune Agent. Likewise, using this GUI to stop the Kestrune Agent ",
    "will also stop the Kestrune Update Service.",
};

const char *const kAgentCfgHelp[] = {
    "Below is the configuration for the Kestrune Agent Service.",
    "\r\n\r\n",
    "The Client ID should must be unique name given to each Agent. By default it is ",
    "the detected MAC Address. NOTE: BE AWARE OF CLUSTERED SYSTEMS!!! THIS MIGHT NEED ",
    "TO BE EDITED BY HAND SINCE THE MAC ADDRESSES WILL BE THE SAME!!!",
    "\r\n\r\n",
    "The VAR ID and Customer ID should match what was setup on the Kestrune website. ",
    "If they do not, then the agent will not be able to connect to the Gateway.",
    "\r\n\r\n",
    "Computer can be anything you wish to enter. It just fills in a meta-column in the ",
    "Kestrune Explorer.",
};

const char *const kUpdateCfgHelp[] = {
    "Below is the configuration for the Kestrune Update Service.",
    "\r\n\r\n",
    "Click the 'Use Agent Connection Information' to use the same Hostname/IP and Port ",
    "from the Agent Configuration View. This is the default setting and should only ",
    "be changed in advanced setups that do not make use of normal Gateways.",
};

template <size_t N> std::string joined(const char *const (&parts)[N])
{
    std::string text;
    for (const char *p : parts)
        text += p;
    return text;
}

// The views in menu order.
const ZmViewEntry kViews[] = {
    {"Services", "ServicesFrame", "MVServices", "Services", ""},
    {"AgentCfg", "AgCfgFrame", "MVCAgent", "Monitor Agent", "MVConfiguration"},
    {"UpdateCfg", "UpCfgFrame", "MVCUpdate", "Monitor Agent Update", "MVConfiguration"},
    {"ManagementCfg", "ManagementCfgFrame", "MVCManagement", "Management Agent", "MVConfiguration"},
    {"AgentOverrides", "AgOverFrame", "MVOAgent", "Agent", "MVOverrides"},
    {"UpdateOverrides", "UpOverFrame", "MVOUpdate", "Agent Update", "MVOverrides"},
    {"Extensions", "ExtFrame", "MVExt", "Extensions", ""},
    {"Support", "SupportFrame", "MVSupport", "Support", ""},
    {"Ica", "IcaFrame", "MVIca", "ICA Test", ""},
    {"Url", "UrlFrame", "MVUrl", "URL Test", ""},
    {"SNMP", "SnmpTestFrame", "MVSnmp", "SNMP Test", ""},
    {"RemoteControl", "RcFrame", "MVRC", "Remote Control", ""},
};

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

// The numeric value rows of the overrides views. The agent updater reads its
// agent size limit from `maxagentsize`, so the row writes that name.
const ZmNumericOverride kUpdateSize{
    "maxupdatekb", "Enter a maximum value for Update Size (KB):", "10000", 5000, 20000, nullptr};
const ZmNumericOverride kMaxDps{
    "maxdps",
    "Enter a maximum number of DPs to store and forward:",
    "100",
    20,
    200,
    "Changing the max number of DPs to store & forward requires an agent restart.\r"
    "Are you sure you want to change and restart now?"};
const ZmNumericOverride kVaThreads{"vathreads", "Enter a value for Virtual Agent threads:", "1", 1, 20,
                                   nullptr};
const ZmNumericOverride kUrlThreads{"urlthreads", "Enter a value for URL threads:", "3", 1, 20, nullptr};
const ZmNumericOverride kAgentSize{
    "maxagentsize", "Enter a maximum value for Agent Size (KB):", "40000", 10000, 80000, nullptr};

const char kTroubleshootingWarning[] =
    "WARNING: The checkboxes below should only be enabled when troubleshooting the local agent. They are not "
    "intended to remain enabled all the time. Depending on the checkbox, it will cause the Kestrune Agent to "
    "consume more system resources (CPU and/or Disk I/0). They are usually only enabled when working with a "
    "Kestrune support engineer.";

QCheckBox *checkBox(const char *name, const char *caption, QWidget *parent)
{
    auto *b = new QCheckBox(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

ZmMainForm::ZmMainForm(ZmPrompter &prompter, QWidget *parent)
    : ZmManagerForm(prompter, ZM_AGENT_MANAGER_TITLE, parent)
{
    buildViews();
    buildMenus();
}

ZmMainForm::~ZmMainForm() = default;

// --- building ------------------------------------------------------------

void ZmMainForm::buildMenus()
{
    buildFileMenu();
    MFRefresh->setEnabled(false);
    buildServicesMenu({{"MSAgent", "Agent"}, {"MSUpdate", "Agent Update"}});
    for (const ZmServicesMenuEntry &e : zmServicesMenu())
        addServicesEntry(e.submenu, e.name, e.caption, [this, &e] { runServicesMenu(e); });
    buildViewsMenu("MenuViews", kViews);
}

void ZmMainForm::buildViews()
{
    buildServicesFrame();
    buildAgentCfgFrame();
    buildUpdateCfgFrame();
    buildManagementFrame();
    buildAgentOverridesFrame();
    buildUpdateOverridesFrame();
    buildSupportFrame();
    buildExtensionsFrame();
    buildIcaFrame();
    buildUrlFrame();
    buildSnmpFrame();
    buildRcFrame();
    for (const ZmViewEntry &v : kViews) {
        if (hasFrame(v.view))
            continue;
        QWidget *f = addFrame(v.view, v.frame, v.caption);
        auto *lay = new QVBoxLayout(f);
        lay->addStretch();
    }
}

QWidget *ZmMainForm::buildServicesFrame()
{
    QWidget *f = addFrame("Services", "ServicesFrame", "Services");
    auto *lay = new QVBoxLayout(f);
    auto *inner = new QFrame(f);
    auto *grid = new QGridLayout(inner);
    const char *headings[] = {"Service", "Status", "Version", "Last Start Time"};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(zmPlainLabel(headings[c], inner), 0, c);
    grid->addWidget(separator(inner), 1, 0, 1, 4);
    grid->addWidget(zmPlainLabel(ZM_AGENT_SERVICE, inner), 2, 0);
    grid->addWidget(agentStatus = zmValueLabel("agentStatus", inner), 2, 1);
    grid->addWidget(agentVersion = zmValueLabel("agentVersion", inner), 2, 2);
    grid->addWidget(agentStart = zmValueLabel("agentStart", inner), 2, 3);
    grid->addWidget(separator(inner), 3, 0, 1, 4);
    grid->addWidget(zmPlainLabel(ZM_UPDATER_SERVICE, inner), 4, 0);
    grid->addWidget(updateStatus = zmValueLabel("updateStatus", inner), 4, 1);
    grid->addWidget(updateVersion = zmValueLabel("updateVersion", inner), 4, 2);
    grid->addWidget(updateStart = zmValueLabel("updateStart", inner), 4, 3);
    grid->addWidget(separator(inner), 5, 0, 1, 4);
    grid->addWidget(separator(inner), 6, 0, 1, 4);
    lay->addWidget(inner);
    EnableServicesButton = new ZmActionLabel(QStringLiteral("Enable Disabled Services Now"),
                                             QStringLiteral("Click here to enable disabled services now"), f);
    EnableServicesButton->setObjectName(QStringLiteral("EnableServicesButton"));
    EnableServicesButton->onClick = [this] { enableServices(); };
    EnableServicesButton->setVisible(false);
    lay->addWidget(EnableServicesButton);
    servicesFrameLabel = zmValueLabel("servicesFrameLabel", f);
    servicesFrameLabel->setWordWrap(true);
    lay->addWidget(servicesFrameLabel);
    lay->addStretch();
    return f;
}

QWidget *ZmMainForm::buildAgentCfgFrame()
{
    QWidget *f = addFrame("AgentCfg", "AgCfgFrame", "Agent Configuration");
    auto *lay = new QVBoxLayout(f);
    autoCheck = new QCheckBox(QStringLiteral("Auto-detect Gateway (requires DNS Service Locator)"), f);
    autoCheck->setObjectName(QStringLiteral("autoCheck"));
    autoCheck->setToolTip(
        QStringLiteral("Click to set the config to try and auto-detect the gateway information on startup."));
    lay->addWidget(autoCheck);
    auto *grid = new QGridLayout;
    struct Row {
        const char *label, *tip, *name;
        QLineEdit **field;
    } rows[] = {
        {"Client ID:", "", "clientidText", &clientidText},
        {"VAR ID:", "", "varidText", &varidText},
        {"Computer:", "", "computerText", &computerText},
        {"Customer ID:", "", "customeridText", &customeridText},
        {"Gateway Hostname/IP:", "The hostname or IP of the gateway for this agent.", "gwipText", &gwipText},
        {"Gateway Port:", "he port the gateway is listening on.", "gwportText", &gwportText},
    };
    int r = 0;
    for (const Row &row : rows) {
        QLabel *l = zmPlainLabel(row.label, f);
        l->setToolTip(QString::fromLatin1(row.tip));
        grid->addWidget(l, r, 0);
        grid->addWidget(*row.field = zmTextField(row.name, f), r, 1);
        ++r;
    }
    lay->addLayout(grid);
    struct Action {
        const char *name, *caption, *tip;
        ZmActionLabel **label;
        void (ZmMainForm::*handler)();
    } actions[] = {
        {"autoNowLabel", "Auto-Detect Now", "Click here to auto-detect gateway DNS entries now",
         &autoNowLabel, &ZmMainForm::autoDetectNow},
        {"useComputerLabel", "Use Computer Name",
         "Click here to use the local computer name for the Computer field", &useComputerLabel,
         &ZmMainForm::useComputerName},
        {"useMacLabel", "Use MAC Address", "Click here to use the local MAC address for the Client ID field",
         &useMacLabel, &ZmMainForm::useMacAddress},
        {"AgConnLabel", "Test Connection", "Click here to test the Gateway Connection", &AgConnLabel,
         &ZmMainForm::testAgentConnection},
    };
    for (const Action &a : actions) {
        *a.label = new ZmActionLabel(QString::fromLatin1(a.caption), QString::fromLatin1(a.tip), f);
        (*a.label)->setObjectName(QString::fromLatin1(a.name));
        auto handler = a.handler;
        (*a.label)->onClick = [this, handler] { (this->*handler)(); };
        lay->addWidget(*a.label);
    }
    agCfgLabel = zmValueLabel("agCfgLabel", f);
    agCfgLabel->setWordWrap(true);
    lay->addWidget(agCfgLabel);
    lay->addWidget(jumpLink(f, "AGJumpToUP", "Jump to Agent Update Configuration", "UpdateCfg"));
    lay->addStretch();

    connect(clientidText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(computerText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(customeridText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(varidText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(gwipText, &QLineEdit::textChanged, this, [this] { gatewayFieldChanged(gwipText, upipText); });
    connect(gwportText, &QLineEdit::textChanged, this,
            [this] { gatewayFieldChanged(gwportText, upportText); });
    connect(autoCheck, &QCheckBox::toggled, this, [this](bool on) {
        // The agent detects the gateway itself; the texts stay and are saved.
        gwipText->setEnabled(!on);
        gwportText->setEnabled(!on);
        markChanged();
    });
    return f;
}

QWidget *ZmMainForm::buildUpdateCfgFrame()
{
    QWidget *f = addFrame("UpdateCfg", "UpCfgFrame", "Agent Update Configuration");
    auto *lay = new QVBoxLayout(f);
    updateCheck = new QCheckBox(QStringLiteral("Use Agent Connection Information"), f);
    updateCheck->setObjectName(QStringLiteral("updateCheck"));
    updateCheck->setToolTip(QStringLiteral(
        "Click to use the same information from the agent. It is recommended that this is CHECKED."));
    lay->addWidget(updateCheck);
    auto *grid = new QGridLayout;
    QLabel *hostLabel = zmPlainLabel("Update Hostname/IP:", f);
    hostLabel->setToolTip(QStringLiteral("The hostname or IP of the Gateway Update Service."));
    grid->addWidget(hostLabel, 0, 0);
    grid->addWidget(upipText = zmTextField("upipText", f), 0, 1);
    grid->addWidget(zmPlainLabel("Update Port:", f), 1, 0);
    grid->addWidget(upportText = zmTextField("upportText", f), 1, 1);
    lay->addLayout(grid);
    UpConnLabel = new ZmActionLabel(QStringLiteral("Test Connection"),
                                    QStringLiteral("Click here to test the Gateway Connection"), f);
    UpConnLabel->setObjectName(QStringLiteral("UpConnLabel"));
    UpConnLabel->onClick = [this] { testUpdateConnection(); };
    lay->addWidget(UpConnLabel);
    upCfgLabel = zmValueLabel("upCfgLabel", f);
    upCfgLabel->setWordWrap(true);
    lay->addWidget(upCfgLabel);
    lay->addWidget(jumpLink(f, "UPJumpToMGMT", "Jump to Management Agent Configuration", "ManagementCfg"));
    lay->addStretch();

    connect(upipText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(upportText, &QLineEdit::textChanged, this, [this] { markChanged(); });
    connect(updateCheck, &QCheckBox::toggled, this, [this](bool on) {
        upipText->setEnabled(!on);
        upportText->setEnabled(!on);
        if (on) {
            setField(upipText, zmShownBytes(gwipText));
            setField(upportText, zmShownBytes(gwportText));
        }
        markChanged();
    });
    return f;
}

QWidget *ZmMainForm::buildManagementFrame()
{
    QWidget *f = addFrame("ManagementCfg", "ManagementCfgFrame", "Management Agent");
    auto *lay = new QVBoxLayout(f);
    QLabel *text =
        zmPlainLabel("Click the blue 'Now' link below to register the Kestrune Management Agent with "
                     "Kestrune. Registering helps Kestrune organize your VAR and Customer structure in "
                     "the Mangement site.",
                     f);
    text->setWordWrap(true);
    lay->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addWidget(zmPlainLabel("Register the Kestrune Management Agent", f));
    regKB = new ZmActionLabel(QStringLiteral("Now"), QString(), f);
    regKB->setObjectName(QStringLiteral("regKB"));
    regKB->onClick = [this] { registerManagement(); };
    row->addWidget(regKB);
    row->addStretch();
    lay->addLayout(row);
    lay->addWidget(jumpLink(f, "MgmtJumpAG", "Jump to Agent Configuration", "AgentCfg"));
    lay->addStretch();
    return f;
}

QWidget *ZmMainForm::buildAgentOverridesFrame()
{
    QWidget *f = addFrame("AgentOverrides", "AgOverFrame", "Agent Overrides");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    int r = 0;
    auto row = [&](const char *caption, QLabel **value, const char *valueName, ZmActionLabel **link,
                   const char *linkName, const char *linkCaption, std::function<void()> handler) {
        grid->addWidget(zmPlainLabel(caption, f), r, 0);
        grid->addWidget(*value = zmValueLabel(valueName, f), r, 1);
        *link = new ZmActionLabel(QString::fromLatin1(linkCaption), QString(), f);
        (*link)->setObjectName(QString::fromLatin1(linkName));
        (*link)->onClick = std::move(handler);
        grid->addWidget(*link, r, 2);
        ++r;
    };
    auto numeric = [this](QLabel **label, const ZmNumericOverride *o, bool restart) {
        return [this, label, o, restart] {
            std::string now = overrides().editNumericOverride(
                *o, zmFromQt((*label)->text()),
                restart ? std::function<void()>([this] { restartAgent(); }) : std::function<void()>());
            (*label)->setText(zmToQt(now));
        };
    };
    row("Max Update Size (KB):", &updateLabel, "updateLabel", &overrideUpdate, "overrideUpdate", "Edit",
        numeric(&updateLabel, &kUpdateSize, false));
    row("Max Store & Forward Data Points:", &dpLabel, "dpLabel", &overrideDP, "overrideDP", "Edit",
        numeric(&dpLabel, &kMaxDps, true));
    grid->addWidget(zmPlainLabel("(Requires Agent Restart)", f), r++, 1);
    row("IP Address for Meta Column:", &ipLabel, "ipLabel", &overrideIP, "overrideIP", "Edit",
        [this] { editIpAddress(); });
    autoButton = new ZmActionLabel(QStringLiteral("Set to Auto"), QString(), f);
    autoButton->setObjectName(QStringLiteral("autoButton"));
    autoButton->onClick = [this] { setIpToAuto(); };
    grid->addWidget(autoButton, r - 1, 3);
    row("Virtual Agent Threads:", &vathreadsLabel, "vathreadsLabel", &overrideVaThreads, "overrideVaThreads",
        "Edit", numeric(&vathreadsLabel, &kVaThreads, false));
    row("URLThreads:", &urlthreadsLabel, "urlthreadsLabel", &overrideUrlThreads, "overrideUrlThreads", "Edit",
        numeric(&urlthreadsLabel, &kUrlThreads, false));
    grid->addWidget(separator(f), r++, 0, 1, 4);
    auto now = [this](const char *name, const char *verb, const char *object) {
        return [this, name, verb, object] { overrides().requestNow(name, verb, object); };
    };
    row("Last Configuration Check:", &cfgTimeLabel, "cfgTimeLabel", &overrideCfg, "overrideCfg", "Now",
        now("sendcfgchk", "Check", "Configuration"));
    row("Last Meta-Infomation Sent:", &metaTimeLabel, "metaTimeLabel", &overrideMeta, "overrideMeta", "Now",
        now("sendmeta", "Send", "Meta-Information"));
    row("Last Trend Sent:", &trendTimeLabel, "trendTimeLabel", &overrideTrend, "overrideTrend", "Now",
        now("sendtrend", "Send", "Trend"));
    row("Last Profile Sent:", &profileTimeLabel, "profileTimeLabel", &overrideProfile, "overrideProfile",
        "Now", now("sendprofile", "Send", "Profile"));
    lay->addLayout(grid);
    QLabel *warning = zmPlainLabel(kTroubleshootingWarning, f);
    warning->setWordWrap(true);
    lay->addWidget(warning);
    lay->addWidget(PriorityCheck = checkBox("PriorityCheck", "Set Kestrune Agent to Low CPU Priority", f));
    lay->addWidget(memoryCheck = checkBox(
                       "memoryCheck", "Advanced Memory Checking (More CPU, Requires an Agent Restart)", f));
    lay->addWidget(mutexCheck =
                       checkBox("mutexCheck", "Mutex Logging  (More I/O, Requires an Agent Restart)", f));
    lay->addWidget(loggingCheck = checkBox("loggingCheck", "Advanced Logging (More I/O and CPU)", f));
    lay->addWidget(jumpLink(f, "AGOJumpUPO", "Jump to Agent Update Overrides", "UpdateOverrides"));
    lay->addStretch();

    onBoxToggled(PriorityCheck, [this] {
        plainSwitchClicked(PriorityCheck, "setlowpriority", "CPU Low Priority has been enabled.",
                           "CPU Low Priority has been disabled.", false);
    });
    onBoxToggled(memoryCheck, [this] {
        toggleRestartFlag("memchk", "system CPU utilization", "Advanced Memory Checking", memoryCheck);
    });
    onBoxToggled(mutexCheck, [this] {
        toggleRestartFlag("mutexchk", "system Disk I/O utilization", "Mutex Checking", mutexCheck);
    });
    onBoxToggled(loggingCheck, [this] { advLogClicked(); });
    return f;
}

QWidget *ZmMainForm::buildUpdateOverridesFrame()
{
    QWidget *f = addFrame("UpdateOverrides", "UpOverFrame", "Agent Update Overrides");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    const struct {
        const char *caption;
        QLabel **value;
        const char *valueName;
        ZmActionLabel **link;
        const char *linkName, *linkCaption;
    } rows[] = {
        {"Max Agent Size (KB):", &agentLabel, "agentLabel", &overrideAgent, "overrideAgent", "Edit"},
        {"Last Update Check Sent:", &upchkTimeLabel, "upchkTimeLabel", &overrideUpChk, "overrideUpChk",
         "Now"},
        {"Last Get Files Sent:", &fileGetTimeLabel, "fileGetTimeLabel", &overrideFileGet, "overrideFileGet",
         "Now"},
    };
    int r = 0;
    for (const auto &row : rows) {
        grid->addWidget(zmPlainLabel(row.caption, f), r, 0);
        grid->addWidget(*row.value = zmValueLabel(row.valueName, f), r, 1);
        *row.link = new ZmActionLabel(QString::fromLatin1(row.linkCaption), QString(), f);
        (*row.link)->setObjectName(QString::fromLatin1(row.linkName));
        grid->addWidget(*row.link, r++, 2);
    }
    overrideAgent->onClick = [this] {
        agentLabel->setText(
            zmToQt(overrides().editNumericOverride(kAgentSize, zmFromQt(agentLabel->text()))));
    };
    overrideUpChk->onClick = [this] { overrides().requestNow("sendupdatechk", "Send", "Update Check"); };
    overrideFileGet->onClick = [this] { overrides().requestNow("sendgetfiles", "Send", "Get Files"); };
    lay->addLayout(grid);
    lay->addWidget(noAgentStartCheck =
                       checkBox("noAgentStartCheck", "Disable Auto-Starting of Agent When Down", f));
    lay->addWidget(jumpLink(f, "UPOJumpAGO", "Jump to Agent Overrides", "AgentOverrides"));
    lay->addStretch();
    onBoxToggled(noAgentStartCheck, [this] {
        plainSwitchClicked(noAgentStartCheck, "noagentstart",
                           "Auto-Starting of Agent when down has been disabled.",
                           "Auto-Starting of Agent when down has been enabled.", true);
    });
    return f;
}

QWidget *ZmMainForm::buildSupportFrame()
{
    QWidget *f = addFrame("Support", "SupportFrame", "Support");
    auto *lay = new QVBoxLayout(f);
    auto *row = new QHBoxLayout;
    row->addWidget(zmPlainLabel("Component:", f));
    componentCombo = new QComboBox(f);
    componentCombo->setObjectName(QStringLiteral("componentCombo"));
    row->addWidget(componentCombo);
    row->addWidget(zmPlainLabel("Test:", f));
    testCombo = new QComboBox(f);
    testCombo->setObjectName(QStringLiteral("testCombo"));
    row->addWidget(testCombo);
    const std::pair<ZmActionLabel **, const char *> links[] = {
        {&supportRunButton, "Run"}, {&supportCopyButton, "Copy"}, {&supportClearButton, "Clear"}};
    for (const auto &[link, caption] : links) {
        *link = new ZmActionLabel(QString::fromLatin1(caption), QString(), f);
        (*link)->setObjectName(QString::fromLatin1("support") + QString::fromLatin1(caption) +
                               QStringLiteral("Button"));
        row->addWidget(*link);
    }
    row->addStretch();
    lay->addLayout(row);
    outputText = new QPlainTextEdit(f);
    outputText->setObjectName(QStringLiteral("outputText"));
    outputText->setReadOnly(true);
    lay->addWidget(outputText);
    supportRunButton->onClick = [this] { runSupportTest(); };
    supportCopyButton->onClick = [this] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(outputText->toPlainText());
    };
    supportClearButton->onClick = [this] { outputText->clear(); };
    connect(componentCombo, &QComboBox::currentTextChanged, this, [this](const QString &c) {
        if (c == QLatin1String("Agent"))
            getAgentTests();
        else if (c == QLatin1String("Agent Update"))
            getUpdateTests();
    });
    return f;
}

void ZmMainForm::fillTests(const std::string &component)
{
    testCombo->clear();
    for (const std::string &t : zmSupportTests(component))
        testCombo->addItem(zmToQt(t));
    testCombo->setCurrentIndex(0);
}

void ZmMainForm::getAgentTests()
{
    fillTests("Agent");
}

void ZmMainForm::getUpdateTests()
{
    fillTests("Agent Update");
}

void ZmMainForm::runSupportTest()
{
    outputText->setPlainText(QStringLiteral("Running..."));
    functions().zmSleep(0);
    std::string component = zmFromQt(componentCombo->currentText());
    std::vector<std::string> args =
        zmSupportArgs(component, zmFromQt(testCombo->currentText()), fieldValues());
    outputText->setPlainText(zmToQt(console(component == "Agent" ? agentExe_ : updaterExe_, args)));
}

QWidget *ZmMainForm::buildExtensionsFrame()
{
    QWidget *f = addFrame("Extensions", "ExtFrame", "Extensions");
    auto *lay = new QVBoxLayout(f);
    QLabel *text = zmPlainLabel("Below is a list of configured extensions on the local machine. Use the Run "
                                "Extenstion Now button to force a run of the selected extension.",
                                f);
    text->setWordWrap(true);
    lay->addWidget(text);
    extList = new QListWidget(f);
    extList->setObjectName(QStringLiteral("extList"));
    extList->setSelectionMode(QAbstractItemView::SingleSelection);
    lay->addWidget(extList);
    extRunButton = new ZmActionLabel(QStringLiteral("Run Extension Now"), QString(), f);
    extRunButton->setObjectName(QStringLiteral("extRunButton"));
    extRunButton->onClick = [this] {
        if (extRunButton->isEnabled())
            runExtensionNow();
    };
    lay->addWidget(extRunButton);
    return f;
}

void ZmMainForm::refreshExtensions(bool pause)
{
    ZmFunctionsForm::zmListBoxRemoveAll(extList);
    if (pause) {
        extRunButton->setText(QStringLiteral("Refresh"));
        zmSetLabelColour(extRunButton, ZmLabelColour::Placeholder);
        functions().zmSleep(250);
    }
    std::string path = home() + ZM_PATH_SEP_STR "state" ZM_PATH_SEP_STR "exts.sta";
    for (const std::string &entry : zmExtEntries(functions().zmGetFileContents(path, false))) {
        auto *item = new QListWidgetItem(extList);
        zmShowBytes(item, entry);
    }
    extRunButton->setEnabled(extList->count() > 0);
    if (extList->count() > 0)
        extList->setCurrentRow(0);
    extRunButton->setText(QStringLiteral("Run Extension Now"));
    zmSetLabelColour(extRunButton, ZmLabelColour::Idle);
}

void ZmMainForm::runExtensionNow()
{
    for (QListWidgetItem *item : extList->selectedItems()) {
        // The name comes from the server's configuration through the state
        // file: one that would leave the override folder writes nothing.
        overrides().writeTxtForm(zmExtName(zmShownBytes(item)), "");
    }
}

// --- start-up, views, exit -------------------------------------------------

bool ZmMainForm::startUp(QSplashScreen *splash)
{
    if (splash)
        splash->show();
    loading_ = true;
    refreshing_ = false;
    MFSave->setEnabled(false);
    servicesFrameLabel->setText(zmToQt(joined(kServicesHelp)));
    agCfgLabel->setText(zmToQt(joined(kAgentCfgHelp)));
    upCfgLabel->setText(zmToQt(joined(kUpdateCfgHelp)));
    restartAgent_ = restartUpdater_ = false;
    autoCheck->setChecked(false);
    updateCheck->setChecked(true);
    if (componentCombo->count() == 0) {
        QSignalBlocker quiet(componentCombo);
        componentCombo->addItems({QStringLiteral("Agent"), QStringLiteral("Agent Update")});
    }
    componentCombo->setCurrentIndex(0);
    snmpVersionCombo->clear();
    snmpVersionCombo->addItems({QStringLiteral("1"), QStringLiteral("2c")});
    snmpVersionCombo->setCurrentIndex(0);
    snmpActionCombo->clear();
    snmpActionCombo->addItems({QStringLiteral("Get"), QStringLiteral("Walk")});
    snmpActionCombo->setCurrentIndex(1);

    setHome(getComponentHome(ZM_AGENT_SERVICE));
    if (home().empty()) {
        prompter_.message("Error: Agent Not Installed", "The Kestrune Agent is not installed.",
                          ZmBoxIcon::Critical);
        return false;
    }
    updaterExe_ = zmAgentPath(home(), ZM_UPDATER_EXE);
    if (!getAgentExe())
        return false;
    getAgentTests();
    for (const auto &[box, name] : {std::pair<QCheckBox *, const char *>{loggingCheck, "advlog"},
                                    {memoryCheck, "memchk"},
                                    {mutexCheck, "mutexchk"},
                                    {noAgentStartCheck, "noagentstart"},
                                    {PriorityCheck, "setlowpriority"}})
        getOverrideCheckbox(box, name);
    osId_ = console(agentExe_, {"-osid"});
    cfgPath_ = zmAgentPath(home(), "remote.cfg");
    loadCfg(cfgPath_);
    for (const auto &[label, name] : {std::pair<QLabel *, const char *>{updateLabel, "maxupdatekb"},
                                      {dpLabel, "maxdps"},
                                      {ipLabel, "ipaddress"},
                                      {agentLabel, kAgentSize.name},
                                      {vathreadsLabel, "vathreads"},
                                      {urlthreadsLabel, "urlthreads"}})
        label->setText(zmToQt(overrides().readOverrideValue(name)));
    const std::pair<QLineEdit *, const char *> testDefaults[] = {{icaPort, "1494"},  {icaTimeout, "5"},
                                                                 {icaAlarm, "1000"}, {urlPort, "80"},
                                                                 {urlTimeout, "5"},  {urlAlarm, "1000"}};
    for (const auto &[field, value] : testDefaults)
        field->setText(QString::fromLatin1(value));
    refreshAgentOverrides(false);
    refreshUpdateOverrides(false);
    showView("Services");
    MFSave->setEnabled(false);
    MFReload->setEnabled(false);
    loading_ = false;
    dlMsg->setVisible(false);
    ProgressBarDownload->setVisible(false);
    if (splash)
        splash->hide();
    return true;
}

std::string ZmMainForm::getComponentHome(const std::string &)
{
    return zmFindAgentHome(registry());
}

bool ZmMainForm::getAgentExe()
{
    if (!zmAgentExePresent(home())) {
        prompter_.message("Information", "Could not locate " ZM_AGENT_EXE ".", ZmBoxIcon::Exclamation);
        return false;
    }
    agentExe_ = zmAgentPath(home(), ZM_AGENT_EXE);
    getAgentType();
    return true;
}

void ZmMainForm::getAgentType()
{
    agentType_ = zmReadAgentType(registry());
    setWindowTitle(zmToQt(zmAgentManagerTitle(agentType_)));
}

void ZmMainForm::hideAllViews(bool visible)
{
    ZmManagerForm::hideAllViews(visible);
    MFRefresh->setEnabled(false);
}

void ZmMainForm::showView(const std::string &name)
{
    if (name == currentView_ || !hasFrame(name))
        return;
    currentView_ = name;
    if (name == "RemoteControl")
        RcAvail->setText(zmToQt(checkRemoteControl()));
    hideAllViews(false);
    raiseFrame(name);
    if (name == "Services") {
        refreshServices(false);
        MFRefresh->setEnabled(true);
    } else if (name == "AgentOverrides" || name == "UpdateOverrides") {
        MFRefresh->setEnabled(true);
        refreshing_ = true;
        if (name == "AgentOverrides")
            refreshAgentOverrides(false);
        else
            refreshUpdateOverrides(false);
        refreshing_ = false;
    } else if (name == "Extensions") {
        MFRefresh->setEnabled(true);
        refreshExtensions(false);
    }
}

void ZmMainForm::refreshScreen()
{
    refreshing_ = true;
    if (currentView_ == "Services")
        refreshServices(true);
    else if (currentView_ == "AgentOverrides")
        refreshAgentOverrides(true);
    else if (currentView_ == "UpdateOverrides")
        refreshUpdateOverrides(true);
    else if (currentView_ == "Extensions")
        refreshExtensions(true);
    refreshing_ = false;
}

// --- connection file -------------------------------------------------------

ZmCfgValues ZmMainForm::fieldValues() const
{
    ZmCfgValues v;
    v.clientId = zmShownBytes(clientidText);
    v.varId = zmShownBytes(varidText);
    v.computer = zmShownBytes(computerText);
    v.customerId = zmShownBytes(customeridText);
    v.gwIp = zmShownBytes(gwipText);
    v.gwPort = zmShownBytes(gwportText);
    v.upIp = zmShownBytes(upipText);
    v.upPort = zmShownBytes(upportText);
    v.autoDetect = autoCheck->isChecked();
    return v;
}

void ZmMainForm::setField(QLineEdit *field, const std::string &value)
{
    zmShowBytes(field, value);
}

void ZmMainForm::gatewayFieldChanged(QLineEdit *source, QLineEdit *copy)
{
    if (updateCheck->isChecked())
        setField(copy, zmShownBytes(source));
    markChanged();
}

void ZmMainForm::loadCfg(const std::string &filename)
{
    std::string text = functions().zmGetFileContents(filename, true);
    ZmCfgParsed p = zmCfgParse(text);
    const std::pair<const std::optional<std::string> *, QLineEdit *> fields[] = {
        {&p.clientId, clientidText}, {&p.computer, computerText}, {&p.customerId, customeridText},
        {&p.varId, varidText},       {&p.gwIp, gwipText},         {&p.gwPort, gwportText},
    };
    for (const auto &[value, field] : fields) {
        if (*value)
            setField(field, **value);
    }
    if (p.autoDetect)
        autoCheck->setChecked(*p.autoDetect);
    if (p.upIp) {
        setField(upipText, *p.upIp);
        updateCheck->setChecked(false);
    }
    if (p.upPort) {
        setField(upportText, *p.upPort);
        updateCheck->setChecked(false);
    }
    if (!p.upIp && !p.upPort) {
        // As at start-up: the update fields follow the gateway's.
        if (updateCheck->isChecked()) {
            setField(upipText, zmShownBytes(gwipText));
            setField(upportText, zmShownBytes(gwportText));
        }
        updateCheck->setChecked(true);
    }
    updateGlobals();
}

void ZmMainForm::updateGlobals()
{
    snapshot_ = fieldValues();
}

bool ZmMainForm::checkForChange()
{
    ZmCfgChange c = zmCfgCompare(snapshot_, fieldValues());
    restartAgent_ = c.restartAgent;
    restartUpdater_ = c.restartUpdater;
    return c.changed;
}

void ZmMainForm::trimAll()
{
    for (QLineEdit *f :
         {clientidText, varidText, computerText, customeridText, gwipText, gwportText, upipText, upportText})
        setField(f, ZmFunctionsForm::zmTrimBlanks(zmShownBytes(f)));
}

std::optional<ZmEmptyField> ZmMainForm::firstEmptyField() const
{
    return zmCfgFirstEmpty(fieldValues());
}

std::optional<ZmFieldBox> ZmMainForm::firstUnfitField() const
{
    return zmCfgFirstUnfit(fieldValues());
}

void ZmMainForm::doSave()
{
    bool agent = restartAgent_, updater = restartUpdater_;
    std::string err;
    bool written = false;
    // The lock file lives beside the file: in a home whose folder is gone the
    // lock would wait for a folder that nobody makes while the window waits.
    std::string folder = ZmFunctionsForm::zmGetParentDir(cfgPath_);
    struct stat st;
    int missing = ::stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (missing) {
        err = "Its folder '" + folder + "' cannot be opened: " + zmErrnoText(missing) + ".";
    } else {
        // The agent and its console "cfg" rewrite the file too: read and
        // written under the lock they take.
        zmRemoteCfgLock lock(cfgPath_, nullptr, "zmAgentManagerSave");
        if (!lock.held()) {
            err = "Its lock file '" ZM_REMOTE_CFG_LOCK "' could not be taken.";
        } else {
            // Lines of other programs and comments stay, as they stand in the file now.
            std::string old = functions().zmGetFileContents(cfgPath_, false);
            std::string text = zmCfgBuild(fieldValues(), zmCfgParse(old).otherLines);
            text.resize(text.size() - 2); // the writer ends the file with its CR LF
            written = functions().zmFileWrite(cfgPath_, text, &err);
        }
    }
    if (!written) {
        prompter_.message("Save Failed",
                          "The connection file '" + cfgPath_ + "' could not be written.\r" + err,
                          ZmBoxIcon::Exclamation);
        return;
    }
    updateGlobals();
    std::string sentence;
    std::vector<ZmServiceStep> steps;
    if (zmRestartSteps(agent, updater, &sentence, &steps) &&
        prompter_.question("Restart Confirmation",
                           "The changes have been saved.\r\r" + sentence + "\r\rRestart now?",
                           ZmBoxIcon::None))
        zmRunServiceSteps(services(), functions(), steps);
    markChanged();
}

void ZmMainForm::readFiles()
{
    loadCfg(cfgPath_);
}

// --- services panel --------------------------------------------------------

void ZmMainForm::refreshServices(bool withSleep)
{
    QLabel *values[] = {agentStatus, agentVersion, agentStart, updateStatus, updateVersion, updateStart};
    if (withSleep) {
        for (QLabel *l : values) {
            l->setText(QStringLiteral("Refresh"));
            zmSetLabelColour(l, ZmLabelColour::Placeholder);
        }
        functions().zmSleep(250);
    }
    const std::pair<const char *, QLabel *> states[] = {{ZM_AGENT_SERVICE, agentStatus},
                                                        {ZM_UPDATER_SERVICE, updateStatus}};
    for (const auto &[service, label] : states) {
        ZmShownState s = zmServiceShownState(services(), service);
        label->setText(zmToQt(s.text));
        zmSetLabelColour(label, s.colour);
    }
    agentVersion->setText(zmToQt(console(agentExe_, {"-v"}, true)));
    updateVersion->setText(zmToQt(console(updaterExe_, {"-v"}, true)));
    std::string state = home() + ZM_PATH_SEP_STR "state" ZM_PATH_SEP_STR;
    agentStart->setText(zmToQt(zmStampShown(functions(), state + "startagent.sta", "Unknown")));
    updateStart->setText(zmToQt(zmStampShown(functions(), state + "startupdate.sta", "Unknown")));
    for (QLabel *l : {agentVersion, updateVersion, agentStart, updateStart})
        zmSetLabelColour(l, ZmLabelColour::ButtonText);
    EnableServicesButton->setVisible(agentStatus->text() == QLatin1String("DISABLED") ||
                                     updateStatus->text() == QLatin1String("DISABLED"));
}

void ZmMainForm::enableServices()
{
    services().zmServiceStartTypeAuto(ZM_AGENT_SERVICE);
    services().zmServiceStartTypeAuto(ZM_UPDATER_SERVICE);
    refreshServices(true);
}

void ZmMainForm::runServicesMenu(const ZmServicesMenuEntry &entry)
{
    zmRunServiceSteps(services(), functions(), entry.steps);
    refreshServices(entry.refreshWithPause);
}

// --- connection tests and look-ups -----------------------------------------

void ZmMainForm::runConnectionTest(ZmActionLabel *label, const std::string &exe,
                                   const std::vector<std::string> &args)
{
    if (label->text() == QLatin1String("Running"))
        return;
    label->setText(QStringLiteral("Running"));
    zmSetLabelColour(label, ZmLabelColour::Running);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    std::string out = console(exe, args);
    if (zmConnTestPassed(out))
        prompter_.message("Connection Successful", out, ZmBoxIcon::Information);
    else
        prompter_.message("Connection Failed", out, ZmBoxIcon::Exclamation);
    label->setText(QStringLiteral("Test Connection"));
    zmSetLabelColour(label, ZmLabelColour::Idle);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ZmMainForm::testAgentConnection()
{
    // Each field is one argument; an empty one reaches the agent as an empty
    // argument, which it takes as not given.
    ZmCfgValues v = fieldValues();
    runConnectionTest(AgConnLabel, agentExe_, {"-connect", v.gwIp, v.gwPort, v.varId, v.customerId});
}

void ZmMainForm::testUpdateConnection()
{
    ZmCfgValues v = fieldValues();
    runConnectionTest(UpConnLabel, updaterExe_, {"-connect", v.upIp, v.upPort});
}

void ZmMainForm::autoDetectNow()
{
    std::string out = console(agentExe_, {"-autodetect"});
    std::string host, port;
    if (!zmAutoDetectResult(out, &host, &port)) {
        prompter_.message("Error", "Could not auto-detect gateway.", ZmBoxIcon::Exclamation);
        return;
    }
    if (prompter_.question("Do you wish to use these results?", out, ZmBoxIcon::None)) {
        setField(gwipText, host);
        setField(gwportText, port);
    }
}

void ZmMainForm::lookUp(const char *option, QLineEdit *field, const char *title, const char *what)
{
    std::string line = console(agentExe_, {option}, true);
    if (line.empty()) {
        prompter_.message(title, std::string("Could not discover the ") + what + ".\nNo output given.",
                          ZmBoxIcon::Exclamation);
        return;
    }
    setField(field, line);
}

void ZmMainForm::useMacAddress()
{
    lookUp("-mac", clientidText, "MAC Address Failed", "MAC Address");
}

void ZmMainForm::useComputerName()
{
    lookUp("-computer", computerText, "Computer Name Failed", "Computer Name");
}

void ZmMainForm::registerManagement()
{
    prompter_.message(ZM_AGENT_MANAGER_TITLE, console(agentExe_, {"-management"}), ZmBoxIcon::None);
}

// --- overrides views -------------------------------------------------------

void ZmMainForm::restartAgent()
{
    zmRunServiceSteps(services(), functions(),
                      {{ZM_AGENT_SERVICE, ZM_STEP_STOP}, {ZM_AGENT_SERVICE, ZM_STEP_START}},
                      ZM_AGENT_RESTART_PAUSE_MS);
}

void ZmMainForm::showOverrideValue(QLabel *label, const std::string &name, const std::string &byDefault,
                                   ZmValueCheck check)
{
    label->setText(zmToQt(overrides().shownValue(name, byDefault, check)));
}

void ZmMainForm::overrideTimeRefresh(QLabel *label, const std::string &stateFile, const std::string &fallback)
{
    label->setText(zmToQt(zmStampShown(functions(), overrides().statePath(stateFile), fallback)));
    zmSetLabelColour(label, ZmLabelColour::ButtonText);
}

void ZmMainForm::getOverrideCheckbox(QCheckBox *box, const std::string &name)
{
    box->setChecked(false);
    if (overrides().present(name, true) || overrides().present(name, false))
        box->setChecked(true);
}

void ZmMainForm::refreshTimeLabels(const std::vector<std::pair<QLabel *, const char *>> &stamps, bool pause)
{
    for (const auto &[label, file] : stamps) {
        label->setText(QStringLiteral("Refresh"));
        zmSetLabelColour(label, ZmLabelColour::Placeholder);
    }
    if (pause)
        functions().zmSleep(250);
    for (const auto &[label, file] : stamps)
        overrideTimeRefresh(label, file, "Unknown");
}

void ZmMainForm::refreshAgentOverrides(bool pause)
{
    showOverrideValue(updateLabel, kUpdateSize.name, kUpdateSize.byDefault, ZmValueCheck::Number);
    showOverrideValue(dpLabel, kMaxDps.name, kMaxDps.byDefault, ZmValueCheck::Number);
    showOverrideValue(ipLabel, "ipaddress", "<auto>", ZmValueCheck::Address);
    showOverrideValue(vathreadsLabel, kVaThreads.name, kVaThreads.byDefault, ZmValueCheck::Number);
    showOverrideValue(urlthreadsLabel, kUrlThreads.name, kUrlThreads.byDefault, ZmValueCheck::Number);
    const std::vector<std::pair<QLabel *, const char *>> stamps = {{cfgTimeLabel, "sentcfgchk.sta"},
                                                                   {metaTimeLabel, "sentmeta.sta"},
                                                                   {trendTimeLabel, "senttrend.sta"},
                                                                   {profileTimeLabel, "sentprofile.sta"}};
    refreshTimeLabels(stamps, pause);
    getOverrideCheckbox(loggingCheck, "advlog");
    getOverrideCheckbox(memoryCheck, "memchk");
    getOverrideCheckbox(mutexCheck, "mutexchk");
    getOverrideCheckbox(PriorityCheck, "setlowpriority");
}

void ZmMainForm::refreshUpdateOverrides(bool pause)
{
    showOverrideValue(agentLabel, kAgentSize.name, kAgentSize.byDefault, ZmValueCheck::Number);
    const std::vector<std::pair<QLabel *, const char *>> stamps = {{upchkTimeLabel, "sentupdatechk.sta"},
                                                                   {fileGetTimeLabel, "sentgetfiles.sta"}};
    refreshTimeLabels(stamps, pause);
    getOverrideCheckbox(noAgentStartCheck, "noagentstart");
}

void ZmMainForm::editIpAddress()
{
    std::string old = zmFromQt(ipLabel->text());
    std::string prompt = "Enter an IP Address to display in the GUI Meta-Column:\r\n\r\n"
                         "Type '<auto>' to allow the agent to discover on its own.\r\n\r\n"
                         "Default: <auto>, Current: " +
                         old;
    for (;;) {
        std::string answer = functions().zmGetInput(prompt);
        if (answer.empty() || answer == ZM_CANCEL) {
            ipLabel->setText(zmToQt(old));
            return;
        }
        if (answer == "<auto>" || ZmFunctionsForm::zmIsValidIp(answer)) {
            ipLabel->setText(zmToQt(answer));
            break;
        }
        prompter_.message("Information", "New value must be a valid IP Address.\r\nPlease try again.",
                          ZmBoxIcon::Exclamation);
    }
    std::string now = zmFromQt(ipLabel->text());
    if (now == old)
        return;
    if (now == "<auto>")
        overrides().removeOverrideFile("ipaddress");
    else
        overrides().writeOverrideFile("ipaddress", now);
}

void ZmMainForm::setIpToAuto()
{
    ipLabel->setText(QStringLiteral("<auto>"));
    overrides().removeOverrideFile("ipaddress");
}

void ZmMainForm::onBoxToggled(QCheckBox *box, std::function<void()> handler)
{
    connect(box, &QCheckBox::toggled, this, [this, handler = std::move(handler)] {
        if (!loading_ && !refreshing_)
            handler();
    });
}

void ZmMainForm::plainSwitchClicked(QCheckBox *box, const char *name, const char *enabledText,
                                    const char *disabledText, bool untickWhenPresent)
{
    std::string found = overrides().findOverrideFile(name);
    if (!box->isChecked() && !found.empty()) {
        // Both forms go: either one keeps the switch on.
        if (overrides().removeOverrideFile(name))
            prompter_.message("Information", disabledText, ZmBoxIcon::Information);
    } else if (box->isChecked() && found.empty()) {
        if (overrides().writeOverrideFile(name, ""))
            prompter_.message("Information", enabledText, ZmBoxIcon::Information);
    } else if (box->isChecked() && untickWhenPresent) {
        // Unticking runs this handler again, which deletes the file.
        box->setChecked(false);
    }
}

void ZmMainForm::advLogClicked()
{
    std::string found = overrides().findOverrideFile("advlog");
    if (!loggingCheck->isChecked()) {
        if (!found.empty() && overrides().removeOverrideFile("advlog"))
            prompter_.message("Information", "Advanced Logging has been disabled.", ZmBoxIcon::Information);
        return;
    }
    if (!found.empty())
        return;
    if (!prompter_.question(
            "Enable Confirmation",
            "Enabling advanced logging will generate more system I/O from the Kestrune Agent.\r"
            "Are you sure you want to enable?",
            ZmBoxIcon::None)) {
        loggingCheck->setChecked(false);
        return;
    }
    if (overrides().writeOverrideFile("advlog", ""))
        prompter_.message("Information", "Advanced Logging has been enabled.", ZmBoxIcon::Information);
}

void ZmMainForm::toggleRestartFlag(const std::string &name, const std::string &load, const std::string &title,
                                   QCheckBox *box)
{
    std::string found = overrides().findOverrideFile(name);
    if (!box->isChecked()) {
        if (found.empty())
            return;
        if (!prompter_.question("Enable Confirmation",
                                "Disabling " + title +
                                    " will restart of the Kestrune Agent!\r"
                                    "Are you sure you want to disable and restart?",
                                ZmBoxIcon::None)) {
            box->setChecked(true);
            return;
        }
        if (!overrides().removeOverrideFile(name))
            return;
        prompter_.message("Information", title + " has been disabled.", ZmBoxIcon::Information);
        restartAgent();
        return;
    }
    if (!found.empty())
        return;
    if (!prompter_.question(
            "Enable Confirmation",
            "Enabling " + title + " will generate more " + load +
                " from the Kestrune Agent.\rIt will also cause a restart of the Kestrune Agent!\r"
                "Are you sure you want to enable and restart?",
            ZmBoxIcon::None)) {
        box->setChecked(false);
        return;
    }
    if (!overrides().writeOverrideFile(name, ""))
        return;
    restartAgent();
    prompter_.message("Information", title + " has been enabled.\rThe Kestrune Agent has been restarted.",
                      ZmBoxIcon::Information);
}
