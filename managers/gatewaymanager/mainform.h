// The gateway manager's window: six views in one place, the File, Services
// and Views menus, the start-up, the gateway.ini editor of the three
// configuration views, the services panel, the gateway updater's overrides,
// the troubleshooting lists and the console tests.
//   ZmGwMainForm    the window; its controls carry the names the views use
//                   (objectName), so that tests find them
// The logic lives in gwini, gwservices, gwtests and gwhome; the window only
// moves values between them and its widgets; what it builds as the agent
// manager's window does comes from ZmManagerForm. Boxes go through the
// prompter it is given.
#pragma once

#include <QLabel>
#include <string>

#include "managers/gatewaymanager/gwini.h"
#include "managers/lib/managerform.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QGridLayout;

// One labelled text field of a configuration view, with the check box that
// stands above it, if any.
struct ZmGwFieldRow {
    const char *label, *tip, *name;
    QLineEdit **field;
    QCheckBox *switchAbove = nullptr;
};

class ZmGwMainForm : public ZmManagerForm
{
public:
    explicit ZmGwMainForm(ZmPrompter &prompter, QWidget *parent = nullptr);
    ~ZmGwMainForm() override;

    // The load event: false when the program must end (its box was shown).
    bool startUp();

    std::string getComponentHome(const std::string &component);
    void showView(const std::string &name) override;
    void refreshScreen() override;

    // The settings editor.
    bool checkForChange() override;
    void doSave() override;
    void useMacAddress();

    // The services panel and the overrides view.
    void refreshServices();
    void runServicesMenu(const std::string &entry);
    void refreshGatewayOverrides(bool pause);

    // Lists and tests.
    void loadLists();
    bool saveTroubleshootLists();
    void testGatewayConnection();
    void testUpdateConnection();
    void runSupportTest();

    ZmGwValues fieldValues() const;
    const std::string &gatewayHome() const { return home(); }
    bool busy() const { return busy_; }

    // Configuration views.
    QLineEdit *urlText, *portText, *pserverText, *pportText, *puserText, *ppwdText, *upPortText,
        *upthreadsText, *remoteupserverText, *remoteupportText, *ownGidText, *ownCidText, *ownVidText;
    QCheckBox *proxyCheck, *updateCheck;
    ZmActionLabel *useMacLabel, *GwConnLabel, *UpConnLabel;
    QLabel *servicesFrameLabel, *gwFrameLabel, *upFrameLabel, *ownFrameLabel, *troubleshootLabel;
    // Services view.
    QLabel *gatewayStatus, *gatewayVersion, *gwStart, *updateStatus, *updateVersion, *upStart;
    // Overrides view.
    QLabel *gwSize, *gwupUrl, *updateTimeLabel;
    ZmActionLabel *gwSizeOverride, *urlOverride, *uodateNow;
    QPushButton *autoButton;
    QCheckBox *noGwStartCheck;
    QPlainTextEdit *iplist, *cidlist;
    QPushButton *clearIpListButton, *clearCidListButton, *allKnownButton;
    // Support view.
    QComboBox *componentCombo, *testCombo;
    QPushButton *runButton, *copyButton, *outputClearButton;
    QPlainTextEdit *outputText;

private:
    void buildMenus();
    void buildServicesFrame();
    void buildGatewayFrame();
    void buildUpdateFrame();
    void buildOwnershipFrame();
    void buildOverridesFrame();
    void buildSupportFrame();
    void fieldRows(QWidget *f, QGridLayout *grid, const std::vector<ZmGwFieldRow> &rows);
    // gateway.ini into the fields, and the snapshot of a load or save.
    void loadCfg(const std::string &filename);
    void updateGlobals();
    void readFiles() override;
    void trimAll() override;
    std::optional<ZmEmptyField> firstEmptyField() const override;
    std::optional<ZmFieldBox> firstUnfitField() const override;
    std::vector<std::pair<std::string ZmGwValues::*, QLineEdit *>> textFields() const;
    void setValues(const ZmGwValues &v);
    void proxyClicked();
    void updateClicked();
    void noGwStartClicked();
    void editGatewaySize();
    void editUpdateUrl();
    void setUrlToAuto();
    void allKnown();
    void fillTests();
    std::string path(const char *name) const;

    std::string iniPath_, gatewayExe_, updaterExe_, ipListPath_, cidListPath_;
    // The last text read from gateway.ini or from a test's output.
    std::string scratch_;
    bool busy_ = false;
    bool restartGateway_ = false, restartUpdater_ = false;
    ZmGwValues snapshot_;
};
