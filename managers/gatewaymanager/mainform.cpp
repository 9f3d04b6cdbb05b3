#include "managers/gatewaymanager/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "common/files.h"
#include "common/lines.h"
#include "common/strings.h"
#include "managers/gatewaymanager/gwhome.h"
#include "managers/gatewaymanager/gwservices.h"
#include "managers/gatewaymanager/gwtests.h"
#include "managers/lib/shownbytes.h"

namespace
{

#define ZM_CRLF2 "\r\n\r\n"

const char kServicesHelp[] =
    "The Kestrune Gateway is used to relay information from "
    "Kestrune Agents to a Kestrune Server. It translates all packets into html to be transmitted "
    "over the internet. Depending on the Gateway's configuration, this will be transmitted "
    "securely via SSL. " ZM_CRLF2 "The Kestrune Gateway Update Service is used "
    "to manage the updating of the Gateway components, as well as the Agent components "
    "that connect via this gateway." ZM_CRLF2 "The Fileid is an internal "
    "number used by Kestrune support to know the exact binary that is installed on this "
    "machine. It is also used to determine if updates are available." ZM_CRLF2
    "NOTE: When stopping the Kestrune Gateway service, the Kestrune Gateway Update service will also "
    "be stopped since it contains babysitting functionality for the gateway.";

const char kGatewayHelp[] =
    "Below is the configuration for the Kestrune Gateway Service." ZM_CRLF2
    "The Listening Port will be the port on the local machine in which the Gateway Service "
    "will be listening. When installing Agents, use this port and this machines IP or hostname "
    "when asked for the Gateway." ZM_CRLF2 "The Remote URL is the web location the "
    "Gateway will be forwarding packets it receives from Agents. If this machines need a web "
    "proxy to gain access to the internet, click the 'Use Proxy Server to Access Internet' "
    "checkbox and fill in the appropriate information." ZM_CRLF2
    "The 'Test Connection' button will test the connection between this gateway and the "
    "Remote URL.";

const char kUpdateHelp[] =
    "Below is the configuration for the Kestrune Gateway Update Service." ZM_CRLF2
    "The Listening Port will be the port on the local machine in which the Gateway Update Service "
    "will be listening. The Gateway will route Agent Update packets to this service instead of "
    "forwarding the request to the Remote URL." ZM_CRLF2
    "Threads specifies the number of concurrent connections the Gateway Update Service can handle. "
    "These connections are very quick, so there is no need to set this number high." ZM_CRLF2
    "Click the 'Use Local Gateway to Connect to Update Server' to use the connection information "
    "specified in the Gateway View. This is the default behavior and should only be changed in "
    "advanced configurations when needed.";

const char kOwnershipHelp[] =
    "Below is the ownership configuration for the Kestrune Gateway and Kestrune Gateway Update "
    "Services." ZM_CRLF2
    "The Gateway ID must be a unique value amongst the gateways belonging to the VAR ID and Customer ID "
    "specified below. "
    "By default a locally detected MAC Address is used." ZM_CRLF2
    "The VAR ID and Customer ID should match what was setup on the Kestrune website. "
    "If they do not, then the Gateway and Gateway Update Services will not be able to get updated "
    "from the Kestrune Explorer when new versions are available.";

const char kTroubleshootHelp[] =
    "Along with the normal debug files, information on "
    "connecting agent update requests for IP Addresses and Client IDs specified in the "
    "lists below will be written to troubleshoot.dbg.";

// The views in menu order.
const ZmViewEntry kViews[] = {
    {"Services", "ServicesFrame", "MVServices", "Services", ""},
    {"GWOwn", "OwnCfgFrame", "MVOWNCFG", "Ownership", "MVConfiguration"},
    {"GWCfg", "GWCfgFrame", "MVGWCfg", "Gateway", "MVConfiguration"},
    {"UPCfg", "UPCfgFrame", "MVGWUPCfg", "Gateway Update", "MVConfiguration"},
    {"UpOverride", "UpOverrideFrame", "MVOGWUP", "Gateway Update", "MVOverrides"},
    {"Support", "SupportFrame", "MVSupport", "Support", ""},
};

const ZmNumericOverride kGatewaySize{
    "maxgwkb",
    "Enter a maximum value for Gateway Size (KB):",
    "200000",
    20000,
    500000,
    "Changing the maximum gateway size requires a restart of the Kestrune Gateway Updater.\r"
    "Are you sure you want to change and restart now?",
    ZM_GW_MANAGER_TITLE};

QPushButton *button(const char *name, const char *caption, const char *tip, QWidget *parent)
{
    auto *b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QString::fromLatin1(tip));
    return b;
}

QPlainTextEdit *listBox(const char *name, QWidget *parent)
{
    auto *t = new QPlainTextEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setLineWrapMode(QPlainTextEdit::NoWrap);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return t;
}

// false, with the reason, for a file that is there but cannot be read; a
// missing one reads as empty.
bool readWhole(const std::string &path, std::string *text, std::string *reason)
{
    text->clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *reason = zmErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "it is not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (in)
        text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in && !in.bad())
        return true;
    *reason = zmErrnoText(errno);
    return false;
}

} // namespace

ZmGwMainForm::ZmGwMainForm(ZmPrompter &prompter, QWidget *parent)
    : ZmManagerForm(prompter, ZM_GW_MANAGER_TITLE, parent)
{
    buildServicesFrame();
    buildOwnershipFrame();
    buildGatewayFrame();
    buildUpdateFrame();
    buildOverridesFrame();
    buildSupportFrame();
    buildMenus();
}

ZmGwMainForm::~ZmGwMainForm() = default;

std::string ZmGwMainForm::path(const char *name) const
{
    return zmGwPath(home(), name);
}

// --- building ------------------------------------------------------------

void ZmGwMainForm::buildMenus()
{
    buildFileMenu();
    buildServicesMenu({{"MSGW", "Gateway"}, {"MSGWUP", "Gateway Update"}});
    for (const ZmGwMenuEntry &e : zmGwServicesMenu()) {
        std::string name = e.name;
        addServicesEntry(e.submenu, e.name, e.caption, [this, name] { runServicesMenu(name); });
    }
    buildViewsMenu("MenuView", kViews);
}

void ZmGwMainForm::fieldRows(QWidget *f, QGridLayout *grid, const std::vector<ZmGwFieldRow> &rows)
{
    int r = 0;
    for (const ZmGwFieldRow &row : rows) {
        if (row.switchAbove)
            grid->addWidget(row.switchAbove, r++, 0, 1, 2);
        auto *l = new QLabel(QString::fromLatin1(row.label), f);
        l->setToolTip(QString::fromLatin1(row.tip));
        grid->addWidget(l, r, 0);
        grid->addWidget(*row.field = zmTextField(row.name, f), r++, 1);
        connect(*row.field, &QLineEdit::textChanged, this, [this] { markChanged(); });
    }
}

void ZmGwMainForm::buildServicesFrame()
{
    QWidget *f = addFrame("Services", "ServicesFrame", "Services");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    const char *headings[] = {"Service", "Status", "Version", "Last Start Time"};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(zmPlainLabel(headings[c], f), 0, c);
    auto *gwLabel = zmValueLabel("gwLabel", f);
    gwLabel->setText(QStringLiteral(ZM_GW_SERVICE));
    auto *upLabel = zmValueLabel("upLabel", f);
    upLabel->setText(QStringLiteral(ZM_GWUP_SERVICE));
    QLabel *row1[] = {gwLabel, gatewayStatus = zmValueLabel("gatewayStatus", f),
                      gatewayVersion = zmValueLabel("gatewayVersion", f),
                      gwStart = zmValueLabel("gwStart", f)};
    QLabel *row2[] = {upLabel, updateStatus = zmValueLabel("updateStatus", f),
                      updateVersion = zmValueLabel("updateVersion", f), upStart = zmValueLabel("upStart", f)};
    for (int c = 0; c < 4; ++c) {
        grid->addWidget(row1[c], 1, c);
        grid->addWidget(row2[c], 2, c);
    }
    lay->addLayout(grid);
    servicesFrameLabel = zmValueLabel("servicesFrameLabel", f);
    servicesFrameLabel->setWordWrap(true);
    lay->addWidget(servicesFrameLabel);
    lay->addStretch();
}

void ZmGwMainForm::buildGatewayFrame()
{
    QWidget *f = addFrame("GWCfg", "GWCfgFrame", "Gateway Configuration");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    proxyCheck = new QCheckBox(QStringLiteral("Use Proxy Server to Access Internet"), f);
    proxyCheck->setObjectName(QStringLiteral("proxyCheck"));
    proxyCheck->setToolTip(QStringLiteral("Check if you need to set a proxy server to access the internet."));
    fieldRows(f, grid,
              {
                  {"Remote URL:", "The URL to send incoming agent information.", "urlText", &urlText},
                  {"Listening Port:", "The local port to listen for agent requests.", "portText", &portText},
                  {"Proxy Server:", "The hostname or IP of the proxy server to get to the internet.",
                   "pserverText", &pserverText, proxyCheck},
                  {"Proxy Port:", "The port the proxy server is listening on.", "pportText", &pportText},
                  {"Proxy Username:",
                   "Only set this field if a username is need to authenticate via the proxy server.",
                   "puserText", &puserText},
                  {"Proxy Password:",
                   "Only set this field if a password is need to authenticate via the proxy server.",
                   "ppwdText", &ppwdText},
              });
    ppwdText->setEchoMode(QLineEdit::Password);
    lay->addLayout(grid);
    GwConnLabel = zmActionLink(
        "GwConnLabel", "Test Connection", f, [this] { testGatewayConnection(); },
        "Click here to test the Gateway Connection");
    lay->addWidget(GwConnLabel);
    gwFrameLabel = zmValueLabel("gwFrameLabel", f);
    gwFrameLabel->setWordWrap(true);
    lay->addWidget(gwFrameLabel);
    lay->addWidget(jumpLink(f, "GWJumpToUP", "Jump to Gateway Update Configuration", "UPCfg"));
    lay->addStretch();
    connect(proxyCheck, &QCheckBox::toggled, this, [this] { proxyClicked(); });
}

void ZmGwMainForm::buildUpdateFrame()
{
    QWidget *f = addFrame("UPCfg", "UPCfgFrame", "Gateway Update Configuration");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    updateCheck = new QCheckBox(QStringLiteral("Use Local Gateway to Connect to Update Server"), f);
    updateCheck->setObjectName(QStringLiteral("updateCheck"));
    updateCheck->setToolTip(QStringLiteral(
        "Uncheck to override the update server location. It is recommended to have this CHECKED."));
    fieldRows(f, grid,
              {
                  {"Listening Port:", "The local port to listen for agent update requests.", "upPortText",
                   &upPortText},
                  {"Threads:", "The number of threads to handle agent update requests.", "upthreadsText",
                   &upthreadsText},
                  {"Update Server:", "The hostname or IP of the update server.", "remoteupserverText",
                   &remoteupserverText, updateCheck},
                  {"Update Port:", "The port the update server is listening on.", "remoteupportText",
                   &remoteupportText},
              });
    lay->addLayout(grid);
    UpConnLabel = zmActionLink(
        "UpConnLabel", "Test Connection", f, [this] { testUpdateConnection(); },
        "Click here to test the Gateway Update connection");
    lay->addWidget(UpConnLabel);
    upFrameLabel = zmValueLabel("upFrameLabel", f);
    upFrameLabel->setWordWrap(true);
    lay->addWidget(upFrameLabel);
    lay->addWidget(jumpLink(f, "UPJumpToGW", "Jump to Gateway Configuration", "GWCfg"));
    lay->addWidget(jumpLink(f, "UPJumpToOwn", "Jump to Ownership Configuration", "GWOwn"));
    lay->addStretch();
    connect(updateCheck, &QCheckBox::toggled, this, [this] { updateClicked(); });
    // Through the local gateway the updater reaches it on its listening port.
    connect(portText, &QLineEdit::textChanged, this, [this] {
        if (updateCheck->isChecked())
            zmShowBytes(remoteupportText, zmShownBytes(portText));
    });
}

void ZmGwMainForm::buildOwnershipFrame()
{
    QWidget *f = addFrame("GWOwn", "OwnCfgFrame", "Ownership Configuration");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    fieldRows(
        f, grid,
        {
            {"Gateway ID:", "This must be a unique name for installed gateways.", "ownGidText", &ownGidText},
            {"Customer ID:", "The customer to which this gateway is assigned.", "ownCidText", &ownCidText},
            {"VAR ID:", "The VAR to which this gateway is assigned.", "ownVidText", &ownVidText},
        });
    useMacLabel = zmActionLink(
        "useMacLabel", "Use MAC Address", f, [this] { useMacAddress(); },
        "Click here to use the local MAC address for the Gateway ID field");
    grid->addWidget(useMacLabel, 0, 2);
    lay->addLayout(grid);
    ownFrameLabel = zmValueLabel("ownFrameLabel", f);
    ownFrameLabel->setWordWrap(true);
    lay->addWidget(ownFrameLabel);
    lay->addStretch();
}

void ZmGwMainForm::buildOverridesFrame()
{
    QWidget *f = addFrame("UpOverride", "UpOverrideFrame", "Gateway Update Overrides");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Max Gateway Size (KB):"), f), 0, 0);
    grid->addWidget(gwSize = zmValueLabel("gwSize", f), 0, 1);
    grid->addWidget(gwSizeOverride = zmActionLink("gwSizeOverride", "Edit", f, [this] { editGatewaySize(); }),
                    0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Update URL:"), f), 1, 0);
    grid->addWidget(gwupUrl = zmValueLabel("gwupUrl", f), 1, 1);
    grid->addWidget(urlOverride = zmActionLink("urlOverride", "Edit", f, [this] { editUpdateUrl(); }), 1, 2);
    grid->addWidget(autoButton = button("autoButton", "Set to Auto", "", f), 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Last Update Check:"), f), 2, 0);
    grid->addWidget(updateTimeLabel = zmValueLabel("updateTimeLabel", f), 2, 1);
    grid->addWidget(uodateNow =
                        zmActionLink("uodateNow", "Now", f,
                                     [this] { overrides().requestNow("updatechk", "Check", "Updates"); }),
                    2, 2);
    lay->addLayout(grid);
    noGwStartCheck = new QCheckBox(QStringLiteral("Disable Auto-Starting of Gateway When Down"), f);
    noGwStartCheck->setObjectName(QStringLiteral("noGwStartCheck"));
    lay->addWidget(noGwStartCheck);
    troubleshootLabel = zmValueLabel("troubleshootLabel", f);
    troubleshootLabel->setWordWrap(true);
    lay->addWidget(troubleshootLabel);

    auto *lists = new QHBoxLayout;
    auto *ipBox = new QGroupBox(QStringLiteral("IP Address List"), f);
    auto *ipLay = new QVBoxLayout(ipBox);
    ipLay->addWidget(iplist = listBox("iplist", ipBox));
    ipLay->addWidget(clearIpListButton =
                         button("clearIpListButton", "Clear", "Clear IP Address List", ipBox));
    auto *cidBox = new QGroupBox(QStringLiteral("Client ID List"), f);
    auto *cidLay = new QVBoxLayout(cidBox);
    cidLay->addWidget(cidlist = listBox("cidlist", cidBox));
    cidLay->addWidget(allKnownButton = button("allKnownButton", "All Known",
                                              "Fill above list with all know Client IDs", cidBox));
    cidLay->addWidget(clearCidListButton =
                          button("clearCidListButton", "Clear", "Clear Client ID List", cidBox));
    lists->addWidget(ipBox);
    lists->addWidget(cidBox);
    lay->addLayout(lists);

    connect(autoButton, &QPushButton::clicked, this, [this] { setUrlToAuto(); });
    connect(noGwStartCheck, &QCheckBox::toggled, this, [this] { noGwStartClicked(); });
    connect(iplist, &QPlainTextEdit::textChanged, this, [this] { markChanged(); });
    connect(cidlist, &QPlainTextEdit::textChanged, this, [this] { markChanged(); });
    connect(clearIpListButton, &QPushButton::clicked, this, [this] { iplist->clear(); });
    connect(clearCidListButton, &QPushButton::clicked, this, [this] { cidlist->clear(); });
    connect(allKnownButton, &QPushButton::clicked, this, [this] { allKnown(); });
}

void ZmGwMainForm::buildSupportFrame()
{
    QWidget *f = addFrame("Support", "SupportFrame", "Support");
    auto *lay = new QVBoxLayout(f);
    auto *row = new QHBoxLayout;
    auto *cl = new QLabel(QStringLiteral("Component:"), f);
    cl->setToolTip(QStringLiteral("Select a component to test."));
    row->addWidget(cl);
    componentCombo = new QComboBox(f);
    componentCombo->setObjectName(QStringLiteral("componentCombo"));
    componentCombo->setToolTip(cl->toolTip());
    row->addWidget(componentCombo);
    auto *tl = new QLabel(QStringLiteral("Test:"), f);
    tl->setToolTip(QStringLiteral("Select an available test."));
    row->addWidget(tl);
    testCombo = new QComboBox(f);
    testCombo->setObjectName(QStringLiteral("testCombo"));
    testCombo->setToolTip(tl->toolTip());
    row->addWidget(testCombo);
    row->addWidget(runButton = button("runButton", "Run", "", f));
    row->addWidget(copyButton = button("copyButton", "Copy", "", f));
    row->addWidget(outputClearButton = button("outputClearButton", "Clear", "", f));
    row->addStretch();
    lay->addLayout(row);
    outputText = new QPlainTextEdit(f);
    outputText->setObjectName(QStringLiteral("outputText"));
    outputText->setReadOnly(true);
    outputText->setLineWrapMode(QPlainTextEdit::NoWrap);
    lay->addWidget(outputText);
    connect(runButton, &QPushButton::clicked, this, [this] { runSupportTest(); });
    connect(copyButton, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(outputText->toPlainText());
    });
    connect(outputClearButton, &QPushButton::clicked, this, [this] { outputText->clear(); });
    connect(componentCombo, &QComboBox::currentTextChanged, this, [this] { fillTests(); });
}

// --- start-up, views, exit -------------------------------------------------

bool ZmGwMainForm::startUp()
{
    busy_ = true;
    setWindowTitle(QStringLiteral(ZM_GW_MANAGER_CAPTION));
    servicesFrameLabel->setText(zmToQt(kServicesHelp));
    gwFrameLabel->setText(zmToQt(kGatewayHelp));
    upFrameLabel->setText(zmToQt(kUpdateHelp));
    ownFrameLabel->setText(zmToQt(kOwnershipHelp));
    troubleshootLabel->setText(zmToQt(kTroubleshootHelp));
    if (componentCombo->count() == 0) {
        QSignalBlocker quiet(componentCombo);
        componentCombo->addItems({QStringLiteral("Gateway"), QStringLiteral("Gateway Update")});
    }
    componentCombo->setCurrentIndex(0);
    fillTests();
    restartGateway_ = restartUpdater_ = false;
    {
        QSignalBlocker a(proxyCheck), b(updateCheck);
        proxyCheck->setChecked(false);
        updateCheck->setChecked(true);
    }
    proxyClicked();
    updateClicked();

    setHome(getComponentHome("Gateway"));
    if (home().empty()) {
        prompter_.message("Error: Gateway Not Installed", "The Kestrune Gateway is not installed.",
                          ZmBoxIcon::Critical);
        busy_ = false;
        return false;
    }
    iniPath_ = path("gateway.ini");
    gatewayExe_ = path(ZM_GW_EXE);
    updaterExe_ = path(ZM_GWUP_EXE);
    ipListPath_ = path("override" ZM_PATH_SEP_STR "iplist.txt");
    cidListPath_ = path("override" ZM_PATH_SEP_STR "clientlist.txt");
    loadLists();
    loadCfg(iniPath_);
    std::string url = overrides().readOverrideValue("gwupurl");
    zmShowBytes(gwupUrl, url.empty() ? "<auto>" : url);
    showView("Services");
    markChanged();
    refreshGatewayOverrides(false);
    busy_ = false;
    return true;
}

std::string ZmGwMainForm::getComponentHome(const std::string &)
{
    return zmFindGatewayHome(registry());
}

void ZmGwMainForm::showView(const std::string &name)
{
    if (name == currentView_ || !hasFrame(name))
        return;
    // Its placeholders are in place before the view shows.
    if (name == "UpOverride")
        refreshGatewayOverrides(true);
    currentView_ = name;
    hideAllViews(false);
    raiseFrame(name);
    if (name == "Services")
        refreshServices();
}

void ZmGwMainForm::refreshScreen()
{
    if (currentView_ == "Services")
        refreshServices();
    else if (currentView_ == "UpOverride")
        refreshGatewayOverrides(true);
}

// --- settings editor -------------------------------------------------------

std::vector<std::pair<std::string ZmGwValues::*, QLineEdit *>> ZmGwMainForm::textFields() const
{
    return {
        {&ZmGwValues::listenPort, portText},
        {&ZmGwValues::serverUrl, urlText},
        {&ZmGwValues::proxyServer, pserverText},
        {&ZmGwValues::proxyPort, pportText},
        {&ZmGwValues::proxyLogin, puserText},
        {&ZmGwValues::proxyPassword, ppwdText},
        {&ZmGwValues::updatePort, upPortText},
        {&ZmGwValues::updateThreads, upthreadsText},
        {&ZmGwValues::remoteServer, remoteupserverText},
        {&ZmGwValues::remotePort, remoteupportText},
        {&ZmGwValues::gatewayId, ownGidText},
        {&ZmGwValues::customerId, ownCidText},
        {&ZmGwValues::varId, ownVidText},
    };
}

ZmGwValues ZmGwMainForm::fieldValues() const
{
    ZmGwValues v;
    for (const auto &[member, field] : textFields())
        v.*member = zmShownBytes(field);
    v.useProxy = proxyCheck->isChecked();
    v.updateCheck = updateCheck->isChecked();
    v.ipList = zmShownBytes(iplist);
    v.cidList = zmShownBytes(cidlist);
    return v;
}

void ZmGwMainForm::setValues(const ZmGwValues &v)
{
    for (const auto &[member, field] : textFields())
        zmShowBytes(field, v.*member);
    {
        QSignalBlocker a(proxyCheck), b(updateCheck);
        proxyCheck->setChecked(v.useProxy);
        updateCheck->setChecked(v.updateCheck);
    }
    proxyClicked();
    updateClicked();
}

void ZmGwMainForm::loadCfg(const std::string &filename)
{
    scratch_ = functions().zmGetFileContents(filename, true);
    ZmGwValues v = fieldValues();
    zmGwApply(zmGwParse(scratch_), &v);
    setValues(v);
    updateGlobals();
}

void ZmGwMainForm::updateGlobals()
{
    snapshot_ = fieldValues();
}

bool ZmGwMainForm::checkForChange()
{
    ZmGwChange c = zmGwCompare(snapshot_, fieldValues());
    restartGateway_ = c.restartGateway;
    restartUpdater_ = c.restartUpdater;
    return c.changed;
}

void ZmGwMainForm::trimAll()
{
    for (QLineEdit *f : {portText, urlText, pserverText, pportText, puserText, ppwdText, remoteupserverText,
                         remoteupportText, upPortText, upthreadsText}) {
        std::string now = zmShownBytes(f);
        std::string trimmed = ZmFunctionsForm::zmTrimBlanks(now);
        if (trimmed != now)
            zmShowBytes(f, trimmed);
    }
}

std::optional<ZmEmptyField> ZmGwMainForm::firstEmptyField() const
{
    return zmGwFirstEmpty(fieldValues());
}

std::optional<ZmFieldBox> ZmGwMainForm::firstUnfitField() const
{
    return zmGwFirstUnfit(fieldValues());
}

void ZmGwMainForm::proxyClicked()
{
    bool on = proxyCheck->isChecked();
    for (QLineEdit *f : {pserverText, pportText, puserText, ppwdText})
        f->setEnabled(on);
    markChanged();
}

void ZmGwMainForm::updateClicked()
{
    bool on = updateCheck->isChecked();
    remoteupserverText->setEnabled(!on);
    remoteupportText->setEnabled(!on);
    if (on) {
        remoteupserverText->setText(QStringLiteral("127.0.0.1"));
        zmShowBytes(remoteupportText, zmShownBytes(portText));
    }
    markChanged();
}

void ZmGwMainForm::useMacAddress()
{
    std::string line = console(updaterExe_, {"-mac"}, true);
    if (line.empty()) {
        prompter_.message("MAC Address Failed", "Could not discover the MAC Address.\nNo output given.",
                          ZmBoxIcon::Exclamation);
        return;
    }
    zmShowBytes(ownGidText, line);
}

void ZmGwMainForm::doSave()
{
    bool gateway = restartGateway_, updater = restartUpdater_;
    // The rewrite starts from what the file holds now. One that is there but
    // cannot be read would be emptied, with every setting of both services.
    std::string current, reason;
    if (!readWhole(iniPath_, &current, &reason)) {
        prompter_.message("Save Failed",
                          "The settings file '" + iniPath_ + "' could not be read: " + reason +
                              ".\rNothing has been saved.",
                          ZmBoxIcon::Exclamation);
        return;
    }
    if (!saveTroubleshootLists()) {
        showView("UpOverride");
        return;
    }
    std::string text = zmGwRewrite(current, fieldValues(), snapshot_);
    // The file holds the proxy password: for its owner only, also when an
    // installer left it readable by others (a rewrite keeps what is narrower).
    char err[512] = "";
    if (!zmFileWriteBytes(iniPath_.c_str(), text.data(), text.size(), 0, err, 0600)) {
        prompter_.message("Save Failed", "The settings file '" + iniPath_ + "' could not be written.\r" + err,
                          ZmBoxIcon::Exclamation);
        return;
    }
    updateGlobals();
    std::string line;
    std::vector<ZmGwStep> steps;
    if (zmGwRestartOffer(gateway, updater, &line, &steps) &&
        prompter_.question("Restart Confirmation", "The changes have been saved.\r" + line + "\rRestart now?",
                           ZmBoxIcon::None))
        zmGwRunSteps(services(), functions(), steps);
    markChanged();
}

void ZmGwMainForm::readFiles()
{
    loadLists();
    loadCfg(iniPath_);
}

// --- services panel and overrides -------------------------------------------

void ZmGwMainForm::refreshServices()
{
    QLabel *values[] = {gatewayStatus, gatewayVersion, gwStart, updateStatus, updateVersion, upStart};
    if (!busy_) {
        for (QLabel *l : values) {
            l->setText(QStringLiteral("Refresh"));
            zmSetLabelColour(l, ZmLabelColour::Placeholder);
        }
        functions().zmSleep(250);
    }
    for (const auto &[service, label] :
         {std::pair<const char *, QLabel *>{ZM_GW_SERVICE, gatewayStatus}, {ZM_GWUP_SERVICE, updateStatus}}) {
        std::string state = services().zmServiceStatus(service);
        label->setText(zmToQt(state));
        zmSetLabelColour(label, state == "Running"   ? ZmLabelColour::Running
                                : state == "Stopped" ? ZmLabelColour::Stopped
                                                     : ZmLabelColour::Placeholder);
    }
    gatewayVersion->setText(zmToQt(console(gatewayExe_, {"-v"})));
    updateVersion->setText(zmToQt(console(updaterExe_, {"-v"})));
    gwStart->setText(
        zmToQt(zmGwStampShown(functions(), overrides().statePath("startgateway.sta"), "<unknown>")));
    upStart->setText(
        zmToQt(zmGwStampShown(functions(), overrides().statePath("startgwupdate.sta"), "<unknown>")));
    for (QLabel *l : {gatewayVersion, updateVersion, gwStart, upStart})
        zmSetLabelColour(l, ZmLabelColour::ButtonText);
}

void ZmGwMainForm::runServicesMenu(const std::string &entry)
{
    for (const ZmGwMenuEntry &e : zmGwServicesMenu()) {
        if (entry == e.name) {
            zmGwRunSteps(services(), functions(), e.steps);
            refreshServices();
        }
    }
}

void ZmGwMainForm::refreshGatewayOverrides(bool pause)
{
    for (QLabel *l : {gwSize, updateTimeLabel}) {
        l->setText(QStringLiteral("Refresh"));
        zmSetLabelColour(l, ZmLabelColour::Placeholder);
    }
    if (pause)
        functions().zmSleep(250);
    gwSize->setText(
        zmToQt(overrides().shownValue(kGatewaySize.name, kGatewaySize.byDefault, ZmValueCheck::Number)));
    bool wasBusy = busy_;
    busy_ = true;
    noGwStartCheck->setChecked(false);
    noGwStartCheck->setChecked(overrides().present("nogwstart", true) ||
                               overrides().present("nogwstart", false));
    busy_ = wasBusy;
    updateTimeLabel->setText(
        zmToQt(zmGwStampShown(functions(), overrides().statePath("sentupdatechk.sta"), "Unknown")));
    zmSetLabelColour(updateTimeLabel, ZmLabelColour::ButtonText);
    zmSetLabelColour(gwSize, ZmLabelColour::ButtonText);
}

void ZmGwMainForm::noGwStartClicked()
{
    if (busy_)
        return;
    std::string found = overrides().findOverrideFile("nogwstart");
    if (!noGwStartCheck->isChecked()) {
        // Both forms go: either one keeps the gateway from being started.
        if (!found.empty() && overrides().removeOverrideFile("nogwstart"))
            prompter_.message("Information", "Auto-Starting of Gateway when down has been enabled again.",
                              ZmBoxIcon::Information);
    } else if (found.empty()) {
        if (overrides().writeOverrideFile("nogwstart", ""))
            prompter_.message("Information", "Auto-Starting of Gateway when down has been disabled.",
                              ZmBoxIcon::Information);
    } else {
        // The updater switched itself off since the last refresh: unticking
        // runs this handler again, which deletes the file.
        noGwStartCheck->setChecked(false);
    }
}

void ZmGwMainForm::editGatewaySize()
{
    std::string now = overrides().editNumericOverride(kGatewaySize, zmFromQt(gwSize->text()), [this] {
        zmGwRunSteps(services(), functions(), zmGwUpdaterRestart());
    });
    gwSize->setText(zmToQt(now));
}

void ZmGwMainForm::editUpdateUrl()
{
    std::string old = zmShownBytes(gwupUrl);
    std::string answer =
        functions().zmGetInput("Enter the update URL:\r\n\r\n"
                               "Type '<auto>' to allow the gateway updater to discover on its "
                               "own.\r\n\r\nDefault: <auto>, Current: " +
                               old);
    if (answer.empty() || answer == ZM_CANCEL || answer == old)
        return;
    zmShowBytes(gwupUrl, answer);
    if (answer == "<auto>")
        overrides().removeOverrideFile("gwupurl");
    else
        overrides().writeOverrideFile("gwupurl", answer);
}

void ZmGwMainForm::setUrlToAuto()
{
    gwupUrl->setText(QStringLiteral("<auto>"));
    overrides().removeOverrideFile("gwupurl");
}

// --- lists and tests ---------------------------------------------------------

void ZmGwMainForm::loadLists()
{
    zmShowBytes(iplist, functions().zmGetFileContents(ipListPath_, false));
    zmShowBytes(cidlist, functions().zmGetFileContents(cidListPath_, false));
}

bool ZmGwMainForm::saveTroubleshootLists()
{
    std::string ips = zmGwNormalizeList(zmShownBytes(iplist));
    std::string cids = zmGwNormalizeList(zmShownBytes(cidlist));
    zmShowBytes(iplist, ips);
    zmShowBytes(cidlist, cids);
    bool valid = true;
    for (const std::string &entry : zmLines(ips, zmLineEnd::OneCr)) {
        if (!zmGwListIpValid(entry)) {
            prompter_.message("Information", "Invalid IP Address: " + entry, ZmBoxIcon::Exclamation);
            valid = false;
        }
    }
    if (!valid)
        return false;
    for (const auto &[text, file] : {std::pair{ips, ipListPath_}, std::pair{cids, cidListPath_}}) {
        if (text.empty()) {
            ZmFunctionsForm::zmFileDelete(file);
            continue;
        }
        ZmFunctionsForm::zmDirCreateOrg(path("override"));
        std::string err;
        if (!functions().zmSaveTextToFile(text, file, &err)) {
            prompter_.message("Save Failed", "The list file '" + file + "' could not be written.\r" + err,
                              ZmBoxIcon::Exclamation);
            return false;
        }
    }
    return true;
}

void ZmGwMainForm::allKnown()
{
    cidlist->clear();
    zmShowBytes(cidlist, functions().zmGetFileContents(overrides().statePath("updatelist.sta"), false));
}

void ZmGwMainForm::testGatewayConnection()
{
    if (GwConnLabel->text() == QLatin1String("Running"))
        return;
    GwConnLabel->setText(QStringLiteral("Running"));
    zmSetLabelColour(GwConnLabel, ZmLabelColour::Running);
    functions().zmSleep(0);
    std::string report = path("vb2.txt");
    std::optional<std::string> out =
        zmGwRunReport(gatewayExe_, zmGwGatewayTestArgs(fieldValues(), report), report);
    if (!out) {
        prompter_.message("Connection Failed", "Connection to Kestrune Gateway failed.\nNo output given.",
                          ZmBoxIcon::Exclamation);
    } else {
        scratch_ = *out;
        if (zmGwReportPassed(scratch_))
            prompter_.message("Connection Successful", scratch_, ZmBoxIcon::Information);
        else
            prompter_.message("Connection Failed", scratch_, ZmBoxIcon::Exclamation);
    }
    GwConnLabel->setText(QStringLiteral("Test Connection"));
    zmSetLabelColour(GwConnLabel, ZmLabelColour::Idle);
}

void ZmGwMainForm::testUpdateConnection()
{
    if (UpConnLabel->text() == QLatin1String("Running"))
        return;
    UpConnLabel->setText(QStringLiteral("Running"));
    zmSetLabelColour(UpConnLabel, ZmLabelColour::Running);
    UpConnLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    functions().zmSleep(0);
    std::string out = console(updaterExe_, zmGwUpdaterLinkArgs(fieldValues()));
    if (out.find("Final Result: Passed") != std::string::npos)
        prompter_.message("Connection Successful", out, ZmBoxIcon::Information);
    else
        prompter_.message("Connection Failed", out, ZmBoxIcon::Exclamation);
    UpConnLabel->setText(QStringLiteral("Test Connection"));
    zmSetLabelColour(UpConnLabel, ZmLabelColour::Idle);
    UpConnLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ZmGwMainForm::fillTests()
{
    testCombo->clear();
    for (const std::string &t : zmGwSupportTests(zmFromQt(componentCombo->currentText())))
        testCombo->addItem(zmToQt(t));
    testCombo->setCurrentIndex(0);
}

void ZmGwMainForm::runSupportTest()
{
    runButton->setEnabled(false);
    outputText->setPlainText(QStringLiteral("Running..."));
    functions().zmSleep(0);
    std::string component = zmFromQt(componentCombo->currentText());
    std::string report = path("vb8.txt");
    std::vector<std::string> args =
        zmGwSupportArgs(component, zmFromQt(testCombo->currentText()), fieldValues(), report);
    std::optional<std::string> out =
        zmGwRunReport(component == "Gateway" ? gatewayExe_ : updaterExe_, args, report);
    scratch_ = out ? *out : "[No Output]";
    zmShowBytes(outputText, scratch_);
    runButton->setEnabled(true);
}
