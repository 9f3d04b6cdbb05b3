// The agent manager's window: twelve views in one place, the File, Services
// and Views menus, the start-up, the connection file editor of the two
// configuration views, the services panel and the connection tests.
//   ZmMainForm      the window; its controls carry the names the views use
//                   (objectName), so that tests and later views find them
// The logic lives in cfgfile, serviceactions, conntests, agenthome,
// localrecords, testviews and remotecontrol; the window only moves values
// between them and its widgets; what it builds as the gateway manager's
// window does comes from ZmManagerForm. Boxes go through the prompter it is
// given.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

#include "managers/agentmanager/cfgfile.h"
#include "managers/agentmanager/remotecontrol.h"
#include "managers/agentmanager/selectorform.h"
#include "managers/agentmanager/serviceactions.h"
#include "managers/lib/managerform.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QLineEdit;
class QGridLayout;
class QBoxLayout;
class QProgressBar;
class QSplashScreen;

class ZmMainForm : public ZmManagerForm
{
public:
    explicit ZmMainForm(ZmPrompter &prompter, QWidget *parent = nullptr);
    ~ZmMainForm() override;

    // The load event: false when the program must end (its box was shown).
    bool startUp(QSplashScreen *splash = nullptr);

    // Window procedures.
    std::string getComponentHome(const std::string &component);
    bool getAgentExe();
    void getAgentType();
    void hideAllViews(bool visible) override;
    void showView(const std::string &name) override;
    void refreshScreen() override;

    // The connection file editor.
    bool checkForChange() override;
    void doSave() override;

    // The services panel.
    void refreshServices(bool withSleep = false);
    void enableServices();
    void runServicesMenu(const ZmServicesMenuEntry &entry);

    // Connection tests and look-ups.
    void testAgentConnection();
    void testUpdateConnection();
    void autoDetectNow();
    void useMacAddress();
    void useComputerName();
    void registerManagement();

    // The two overrides views.
    void refreshAgentOverrides(bool pause);
    void refreshUpdateOverrides(bool pause);
    void getOverrideCheckbox(QCheckBox *box, const std::string &name);
    void overrideTimeRefresh(QLabel *label, const std::string &stateFile, const std::string &fallback);
    void showOverrideValue(QLabel *label, const std::string &name, const std::string &byDefault,
                           ZmValueCheck check);
    void editIpAddress();
    void setIpToAuto();
    // Stops the agent and starts it again (the wait of the services panel).
    void restartAgent();

    // The Extensions view.
    void refreshExtensions(bool pause);
    void runExtensionNow();

    // The Support view.
    void getAgentTests();
    void getUpdateTests();
    void runSupportTest();

    // The test views and their selector dialogs (modal, owned by the window).
    void runIcaTest();
    void runUrlTest();
    void runSnmpTest();
    void runPingTest();
    void openLocalVas();
    void openCommonOids();
    void openLocalUrls();
    void openLocalIcas();

    // The remote-control view.
    std::string checkRemoteControl();
    void checkRcNow();
    void installRc();
    // "" when the file holds the package, else why not.
    std::string downloadFile(const std::string &url, const std::string &path);
    const std::string &sisterHome() const { return sisterHome_; }
    // The folder that stands for the program's own (tmp/manager lies below it).
    const std::string &managerFolder();

    const std::string &agentHome() const { return home(); }
    const std::string &agentExe() const { return agentExe_; }
    const std::string &updaterExe() const { return updaterExe_; }
    const std::string &osId() const { return osId_; }
    bool loading() const { return loading_; }
    bool refreshing() const { return refreshing_; }
    ZmCfgValues fieldValues() const;

    // Controls of the configuration views and the services panel.
    QLineEdit *clientidText, *varidText, *computerText, *customeridText, *gwipText, *gwportText, *upipText,
        *upportText;
    QCheckBox *autoCheck, *updateCheck;
    QLabel *agentStatus, *agentVersion, *agentStart, *updateStatus, *updateVersion, *updateStart;
    ZmActionLabel *EnableServicesButton;
    ZmActionLabel *AgConnLabel, *UpConnLabel, *autoNowLabel, *useMacLabel, *useComputerLabel, *regKB;
    QLabel *servicesFrameLabel, *agCfgLabel, *upCfgLabel;

    // Controls of the overrides views.
    QLabel *updateLabel, *dpLabel, *ipLabel, *vathreadsLabel, *urlthreadsLabel, *agentLabel;
    QLabel *cfgTimeLabel, *metaTimeLabel, *trendTimeLabel, *profileTimeLabel, *upchkTimeLabel,
        *fileGetTimeLabel;
    ZmActionLabel *overrideUpdate, *overrideDP, *overrideIP, *autoButton, *overrideVaThreads,
        *overrideUrlThreads, *overrideAgent;
    ZmActionLabel *overrideCfg, *overrideMeta, *overrideTrend, *overrideProfile, *overrideUpChk,
        *overrideFileGet;
    // Controls of the Extensions view.
    QListWidget *extList;
    ZmActionLabel *extRunButton;
    // Controls of the Support view.
    QComboBox *componentCombo, *testCombo;
    QPlainTextEdit *outputText;
    ZmActionLabel *supportRunButton, *supportCopyButton, *supportClearButton;
    QCheckBox *PriorityCheck, *memoryCheck, *mutexCheck, *loggingCheck, *noAgentStartCheck;
    // Controls of the test views.
    QLineEdit *icaHost, *icaPort, *icaTimeout, *icaAlarm;
    QLineEdit *urlUrl, *urlPort, *urlTimeout, *urlAlarm, *urlPattern, *urlAnti;
    QCheckBox *urlPatternCheck, *urlAntiCheck;
    QLineEdit *snmpHost, *snmpTimeout, *snmpComStr, *snmpOid;
    QComboBox *snmpVersionCombo, *snmpActionCombo;
    QPlainTextEdit *icaOutput, *urlOutput, *snmpOutput;
    ZmActionLabel *localIcaButton, *icaTestButton, *localUrlsButton, *urlTestButton, *snmpVaButton,
        *snmpOidButton, *snmpRunButton, *pingRunButton;
    // Controls of the remote-control view.
    QLabel *RcAvail, *RcCompKsAg, *RcCompTdwlAg, *RcCompTdwlRmr, *RcCompTdwlRc, *dlMsg;
    ZmActionLabel *CheckRcNow, *RcInstall, *RcCopy, *RcClear;
    QPlainTextEdit *RcOutput;
    QProgressBar *ProgressBarDownload;

private:
    void buildMenus();
    void buildViews();
    QWidget *buildServicesFrame();
    QWidget *buildAgentCfgFrame();
    QWidget *buildUpdateCfgFrame();
    QWidget *buildManagementFrame();
    QWidget *buildAgentOverridesFrame();
    QWidget *buildUpdateOverridesFrame();
    QWidget *buildSupportFrame();
    QWidget *buildExtensionsFrame();
    QWidget *buildIcaFrame();
    QWidget *buildUrlFrame();
    QWidget *buildSnmpFrame();
    QWidget *buildRcFrame();
    // The links row, then Copy, Clear and the output box of a test view.
    QPlainTextEdit *outputBox(QWidget *frame, QBoxLayout *layout,
                              std::initializer_list<ZmActionLabel *> links, const char *name,
                              const char *prefix);
    // Target, port, timeout and threshold rows of the ICA and URL views.
    void targetRows(QWidget *frame, QGridLayout *grid, const std::string &view, const char *targetCaption,
                    const char *targetName, const char *port, QLineEdit **boxes[4]);
    // A text field with its "Default" link, in a row of a grid.
    QLineEdit *defaultedField(QWidget *frame, QGridLayout *grid, int row, const char *caption,
                              const char *name, const char *link, const char *byDefault);
    // Shows a selector dialog modally; OK hands the entry to fill.
    void runSelector(const ZmSelectorSpec &spec, std::vector<ZmSelectorEntry> entries,
                     std::function<void(const ZmSelectorEntry &)> fill);
    // "Running..." in the box, then the whole output of the agent's test.
    void runTestInto(QPlainTextEdit *box, const char *running, const std::vector<std::string> &args);
    void appendRc(const std::string &text);
    // One package of the install; false when the install stops.
    bool installPackage(const ZmRcPackage &package);
    void fillTests(const std::string &component);
    void plainSwitchClicked(QCheckBox *box, const char *name, const char *enabledText,
                            const char *disabledText, bool untickWhenPresent);
    void advLogClicked();
    // "Refresh" in the placeholder colour, the optional pause, then the stamps.
    void refreshTimeLabels(const std::vector<std::pair<QLabel *, const char *>> &stamps, bool pause);
    void toggleRestartFlag(const std::string &name, const std::string &load, const std::string &title,
                           QCheckBox *box);
    // Runs a check box handler only when the user, not a fill, changed it.
    void onBoxToggled(QCheckBox *box, std::function<void()> handler);
    void runConnectionTest(ZmActionLabel *label, const std::string &exe,
                           const std::vector<std::string> &args);
    void lookUp(const char *option, QLineEdit *field, const char *title, const char *what);
    // The connection file into the fields, and the snapshot of a load or save.
    void loadCfg(const std::string &filename);
    void updateGlobals();
    void readFiles() override;
    void trimAll() override;
    std::optional<ZmEmptyField> firstEmptyField() const override;
    std::optional<ZmFieldBox> firstUnfitField() const override;
    void setField(QLineEdit *field, const std::string &value);
    void gatewayFieldChanged(QLineEdit *source, QLineEdit *copy);

    std::string agentExe_, updaterExe_, cfgPath_, agentType_, osId_, sisterHome_, managerFolder_;
    bool loading_ = false, refreshing_ = false;
    bool restartAgent_ = false, restartUpdater_ = false;
    ZmCfgValues snapshot_;
};
