// The ICA, URL and SNMP test views of the agent manager's window and their
// selector dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <tuple>

#include "managers/agentmanager/mainform.h"
#include "managers/agentmanager/testviews.h"
#include "zm/platform/platform.h"

QPlainTextEdit *ZmMainForm::outputBox(QWidget *frame, QBoxLayout *layout,
                                      std::initializer_list<ZmActionLabel *> links, const char *name,
                                      const char *prefix)
{
    auto *linkRow = new QHBoxLayout;
    for (ZmActionLabel *l : links)
        linkRow->addWidget(l);
    linkRow->addStretch();
    layout->addLayout(linkRow);
    auto *box = new QPlainTextEdit(frame);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
    auto *row = new QHBoxLayout;
    std::string p = prefix;
    row->addWidget(zmActionLink((p + "CopyButton").c_str(), "Copy", frame, [box] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(box->toPlainText());
    }));
    row->addWidget(zmActionLink((p + "ClearButton").c_str(), "Clear", frame, [box] { box->clear(); }));
    row->addStretch();
    layout->addItem(row);
    layout->addWidget(box);
    return box;
}

QLineEdit *ZmMainForm::defaultedField(QWidget *frame, QGridLayout *grid, int row, const char *caption,
                                      const char *name, const char *link, const char *byDefault)
{
    grid->addWidget(zmPlainLabel(caption, frame), row, 0);
    QLineEdit *field = zmTextField(name, frame);
    grid->addWidget(field, row, 1);
    if (link) {
        std::string value = byDefault;
        grid->addWidget(
            zmActionLink(link, "Default", frame, [field, value] { field->setText(zmToQt(value)); }), row, 2);
    }
    return field;
}

void ZmMainForm::targetRows(QWidget *f, QGridLayout *grid, const std::string &view, const char *targetCaption,
                            const char *targetName, const char *port, QLineEdit **boxes[4])
{
    struct Row {
        const char *caption, *box, *byDefault;
    } rows[] = {{targetCaption, targetName, nullptr},
                {"Port:", "Port", port},
                {"Timeout (secs):", "Timeout", "5"},
                {"Response Threshold (ms):", "Alarm", "1000"}};
    for (int r = 0; r < 4; ++r) {
        std::string name = r ? view + rows[r].box : rows[r].box;
        std::string link = name + "Button";
        *boxes[r] = defaultedField(f, grid, r, rows[r].caption, name.c_str(),
                                   rows[r].byDefault ? link.c_str() : nullptr,
                                   rows[r].byDefault ? rows[r].byDefault : "");
    }
}

QWidget *ZmMainForm::buildIcaFrame()
{
    QWidget *f = addFrame("Ica", "IcaFrame", "ICA Test");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    QLineEdit **boxes[4] = {&icaHost, &icaPort, &icaTimeout, &icaAlarm};
    targetRows(f, grid, "ica", "Hostname/IP Address:", "icaHost", "1494", boxes);
    lay->addLayout(grid);
    localIcaButton = zmActionLink("localIcaButton", "Local ICAs", f, [this] { openLocalIcas(); });
    icaTestButton = zmActionLink("icaTestButton", "Run ICA Test", f, [this] { runIcaTest(); });
    icaOutput = outputBox(f, lay, {localIcaButton, icaTestButton}, "icaOutput", "ica");
    return f;
}

QWidget *ZmMainForm::buildUrlFrame()
{
    QWidget *f = addFrame("Url", "UrlFrame", "URL Test");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    QLineEdit **boxes[4] = {&urlUrl, &urlPort, &urlTimeout, &urlAlarm};
    targetRows(f, grid, "url", "URL:", "urlUrl", "80", boxes);
    const std::tuple<const char *, const char *, QLineEdit **, const char *, QCheckBox **> patterns[] = {
        {"Pattern:", "urlPattern", &urlPattern, "urlPatternCheck", &urlPatternCheck},
        {"Anti-Pattern:", "urlAnti", &urlAnti, "urlAntiCheck", &urlAntiCheck}};
    int r = 4;
    for (const auto &[caption, name, box, checkName, check] : patterns) {
        *box = defaultedField(f, grid, r, caption, name, nullptr, "");
        grid->addWidget(*check = new QCheckBox(QStringLiteral("Case Sensitive"), f), r++, 2);
        (*check)->setObjectName(QString::fromLatin1(checkName));
    }
    lay->addLayout(grid);
    localUrlsButton = zmActionLink("localUrlsButton", "Local URLs", f, [this] { openLocalUrls(); });
    urlTestButton = zmActionLink("urlTestButton", "Run URL Test", f, [this] { runUrlTest(); });
    urlOutput = outputBox(f, lay, {localUrlsButton, urlTestButton}, "urlOutput", "url");
    return f;
}

QWidget *ZmMainForm::buildSnmpFrame()
{
    QWidget *f = addFrame("SNMP", "SnmpTestFrame", "SNMP Test");
    auto *lay = new QVBoxLayout(f);
    auto *grid = new QGridLayout;
    snmpHost = defaultedField(f, grid, 0, "Hostname/IP:", "snmpHost", nullptr, "");
    grid->addWidget(zmPlainLabel("Version:", f), 1, 0);
    grid->addWidget(snmpVersionCombo = new QComboBox(f), 1, 1);
    snmpVersionCombo->setObjectName(QStringLiteral("snmpVersionCombo"));
    snmpTimeout = defaultedField(f, grid, 2, "Timeout (secs):", "snmpTimeout", "snmpTimeoutButton", "3");
    snmpComStr = defaultedField(f, grid, 3, "Community String:", "snmpComStr", "snmpComStrButton", "public");
    // A community is a secret: shown masked, as a password box is.
    snmpComStr->setEchoMode(QLineEdit::Password);
    snmpOid = defaultedField(f, grid, 4, "OID Value:", "snmpOid", nullptr, "");
    grid->addWidget(zmPlainLabel("Action:", f), 5, 0);
    grid->addWidget(snmpActionCombo = new QComboBox(f), 5, 1);
    snmpActionCombo->setObjectName(QStringLiteral("snmpActionCombo"));
    lay->addLayout(grid);
    snmpVaButton = zmActionLink("snmpVaButton", "Local Virutal Agents", f, [this] { openLocalVas(); });
    snmpOidButton = zmActionLink("snmpOidButton", "Common OIDs", f, [this] { openCommonOids(); });
    snmpRunButton = zmActionLink("snmpRunButton", "Run SNMP Test", f, [this] { runSnmpTest(); });
    pingRunButton = zmActionLink("pingRunButton", "Run Ping Test", f, [this] { runPingTest(); });
    snmpOutput =
        outputBox(f, lay, {snmpVaButton, snmpOidButton, snmpRunButton, pingRunButton}, "snmpOutput", "snmp");
    snmpTimeout->setText(QStringLiteral("3"));
    snmpComStr->setText(QStringLiteral("public"));
    return f;
}

void ZmMainForm::runTestInto(QPlainTextEdit *box, const char *running, const std::vector<std::string> &args)
{
    box->setPlainText(QString::fromLatin1(running));
    functions().zmSleep(0);
    box->setPlainText(zmToQt(console(agentExe_, args)));
}

void ZmMainForm::runIcaTest()
{
    icaOutput->clear();
    ZmIcaFields f{zmShownBytes(icaHost), zmShownBytes(icaPort), zmShownBytes(icaTimeout),
                  zmShownBytes(icaAlarm)};
    std::string missing = zmIcaMissing(f);
    if (!missing.empty()) {
        prompter_.message("Information", missing, ZmBoxIcon::Exclamation);
        return;
    }
    runTestInto(icaOutput, "Running...", zmIcaArgs(f));
}

void ZmMainForm::runUrlTest()
{
    urlOutput->clear();
    ZmUrlFields f;
    f.url = zmShownBytes(urlUrl);
    f.port = zmShownBytes(urlPort);
    f.timeout = zmShownBytes(urlTimeout);
    f.threshold = zmShownBytes(urlAlarm);
    f.pattern = zmShownBytes(urlPattern);
    f.antiPattern = zmShownBytes(urlAnti);
    f.patternCase = urlPatternCheck->isChecked();
    f.antiCase = urlAntiCheck->isChecked();
    std::string missing = zmUrlMissing(f);
    if (!missing.empty()) {
        prompter_.message("Information", missing, ZmBoxIcon::Exclamation);
        return;
    }
    runTestInto(urlOutput, "Running...", zmUrlArgs(f));
}

namespace
{

// The SNMP view's boxes, trimmed in place first.
ZmSnmpFields snmpFields(QLineEdit *host, QLineEdit *timeout, QLineEdit *community, QLineEdit *oid,
                        const QComboBox *version, const QComboBox *action)
{
    for (QLineEdit *box : {host, timeout, community, oid}) {
        if (box)
            zmShowBytes(box, ZmFunctionsForm::zmTrimBlanks(zmShownBytes(box)));
    }
    ZmSnmpFields f;
    f.host = zmShownBytes(host);
    f.timeout = zmShownBytes(timeout);
    if (community)
        f.community = zmShownBytes(community);
    if (oid)
        f.oid = zmShownBytes(oid);
    f.version = zmFromQt(version->currentText());
    f.action = zmFromQt(action->currentText());
    return f;
}

} // namespace

void ZmMainForm::runSnmpTest()
{
    ZmSnmpFields f =
        snmpFields(snmpHost, snmpTimeout, snmpComStr, snmpOid, snmpVersionCombo, snmpActionCombo);
    std::string missing = zmSnmpMissing(f);
    if (!missing.empty()) {
        prompter_.message("Information", missing, ZmBoxIcon::Exclamation);
        return;
    }
    runTestInto(snmpOutput, "Running", zmSnmpArgs(f));
}

void ZmMainForm::runPingTest()
{
    ZmSnmpFields f = snmpFields(snmpHost, snmpTimeout, nullptr, nullptr, snmpVersionCombo, snmpActionCombo);
    std::string missing = zmPingMissing(f);
    if (!missing.empty()) {
        prompter_.message("Information", missing, ZmBoxIcon::Exclamation);
        return;
    }
    runTestInto(snmpOutput, "Running", zmPingArgs(f));
}

void ZmMainForm::runSelector(const ZmSelectorSpec &spec, std::vector<ZmSelectorEntry> entries,
                             std::function<void(const ZmSelectorEntry &)> fill)
{
    ZmSelectorForm dialog(spec, prompter_, this);
    dialog.onOk = std::move(fill);
    dialog.load(std::move(entries));
    dialog.exec();
}

void ZmMainForm::openLocalVas()
{
    std::string path = home() + ZM_PATH_SEP_STR "virtualAgents" ZM_PATH_SEP_STR "mapping";
    runSelector(kLocalVaForm, zmMappingEntries(functions().zmGetFileContents(path, true)),
                [this](const ZmSelectorEntry &e) {
                    zmShowBytes(snmpHost, e.fields[1]);
                    zmShowBytes(snmpComStr, e.fields[3]);
                    snmpOutput->clear();
                });
}

void ZmMainForm::openCommonOids()
{
    runSelector(kOidForm, zmCommonOids(), [this](const ZmSelectorEntry &e) {
        zmShowBytes(snmpOid, e.value);
        snmpOutput->clear();
    });
}

void ZmMainForm::openLocalUrls()
{
    std::string path = home() + ZM_PATH_SEP_STR "ks.cfg";
    runSelector(kLocalUrlsForm, zmUrlEntries(functions().zmGetFileContents(path, true)),
                [this](const ZmSelectorEntry &e) {
                    zmShowBytes(urlUrl, e.fields[1]);
                    zmShowBytes(urlTimeout, e.fields[3]);
                    zmShowBytes(urlAlarm, e.fields[4]);
                    if (e.fields[5] != ZM_EMPTY)
                        zmShowBytes(urlPattern, e.fields[5]);
                    urlPatternCheck->setChecked(e.fields[6] == "1");
                    if (e.fields[7] != ZM_EMPTY)
                        zmShowBytes(urlAnti, e.fields[7]);
                    urlAntiCheck->setChecked(e.fields[8] == "1");
                    urlOutput->clear();
                });
}

void ZmMainForm::openLocalIcas()
{
    std::string path = home() + ZM_PATH_SEP_STR "ks.cfg";
    runSelector(kLocalIcasForm, zmIcaEntries(functions().zmGetFileContents(path, true)),
                [this](const ZmSelectorEntry &e) {
                    zmShowBytes(icaHost, e.fields[0]);
                    zmShowBytes(icaPort, e.fields[1]);
                    zmShowBytes(icaTimeout, e.fields[4]);
                    zmShowBytes(icaAlarm, e.fields[3]);
                    icaOutput->clear();
                });
}
