// The gateway manager's window: six views in one place, the File, Services
// and Views menus, the start-up, the gateway.ini editor of the three
// configuration views, the services panel, the gateway updater's overrides,
// the troubleshooting lists and the console tests.
//   ZmGwLink        a label that acts as a button (click handler, tool tip)
//   ZmGwMainForm    the window; its controls carry the names the views use
//                   (objectName), so that tests find them
// The logic lives in gwini, gwservices, gwtests and gwhome; the window only
// moves values between them and its widgets. Boxes go through the prompter
// it is given.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "managers/gatewaymanager/gwini.h"
#include "managers/lib/functionsform.h"
#include "managers/lib/overrides.h"
#include "managers/lib/prompter.h"
#include "managers/lib/registryform.h"
#include "managers/lib/servicesform.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QGridLayout;
class QStackedWidget;

// One labelled text field of a configuration view, with the check box that
// stands above it, if any.
struct ZmGwFieldRow {
    const char *label, *tip, *name;
    QLineEdit **field;
    QCheckBox *switchAbove = nullptr;
};

class ZmGwLink : public QLabel
{
public:
    ZmGwLink(const char *name, const char *caption, const char *toolTip, QWidget *parent);
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The colours of the views' values and links.
enum class ZmGwColour { Running, Stopped, Other, ButtonText, Link };
QColor zmGwColourOf(ZmGwColour colour);
void zmGwSetColour(QLabel *label, ZmGwColour colour);
QColor zmGwLabelColour(const QLabel *label);

class ZmGwMainForm : public QMainWindow
{
public:
    explicit ZmGwMainForm(ZmPrompter &prompter, QWidget *parent = nullptr);
    ~ZmGwMainForm() override;

    // The load event: false when the program must end (its box was shown).
    bool startUp();

    std::string getComponentHome(const std::string &component);
    void hideAllViews(bool visible);
    void showView(const std::string &name);
    void refreshScreen();
    // The Exit question; true when the user answered Yes.
    bool confirmExit();

    // The settings editor.
    void loadCfg(const std::string &filename);
    void updateGlobals();
    bool checkForChange();
    void markChanged();
    void trimAll();
    bool everythingValid();
    void save();
    void doSave();
    void reload();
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
    const std::string &gatewayHome() const { return home_; }
    const std::string &currentView() const { return currentView_; }
    bool busy() const { return busy_; }
    QWidget *frame(const std::string &view) const;
    ZmFunctionsForm &functions();
    ZmServicesForm &services();
    ZmOverrides &overrides();

    QAction *MFSave, *MFReload, *MFRefresh, *MFExit;
    // Configuration views.
    QLineEdit *urlText, *portText, *pserverText, *pportText, *puserText, *ppwdText, *upPortText,
        *upthreadsText, *remoteupserverText, *remoteupportText, *ownGidText, *ownCidText, *ownVidText;
    QCheckBox *proxyCheck, *updateCheck;
    ZmGwLink *useMacLabel, *GwConnLabel, *UpConnLabel;
    QLabel *servicesFrameLabel, *gwFrameLabel, *upFrameLabel, *ownFrameLabel, *troubleshootLabel;
    // Services view.
    QLabel *gatewayStatus, *gatewayVersion, *gwStart, *updateStatus, *updateVersion, *upStart;
    // Overrides view.
    QLabel *gwSize, *gwupUrl, *updateTimeLabel;
    ZmGwLink *gwSizeOverride, *urlOverride, *uodateNow;
    QPushButton *autoButton;
    QCheckBox *noGwStartCheck;
    QPlainTextEdit *iplist, *cidlist;
    QPushButton *clearIpListButton, *clearCidListButton, *allKnownButton;
    // Support view.
    QComboBox *componentCombo, *testCombo;
    QPushButton *runButton, *copyButton, *outputClearButton;
    QPlainTextEdit *outputText;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QWidget *addFrame(const std::string &view, const char *frameName, const char *caption);
    void buildServicesFrame();
    void buildGatewayFrame();
    void buildUpdateFrame();
    void buildOwnershipFrame();
    void buildOverridesFrame();
    void buildSupportFrame();
    void fieldRows(QWidget *f, QGridLayout *grid, const std::vector<ZmGwFieldRow> &rows);
    ZmGwLink *jumpLink(QWidget *parent, const char *name, const char *caption, const char *view);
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
    // zmCmdLine, with its error (no temporary file) told in a box.
    std::string console(const std::string &exe, const std::vector<std::string> &args,
                        bool firstLineOnly = false);
    std::string path(const char *name) const;

    ZmPrompter &prompter_;
    std::unique_ptr<ZmFunctionsForm> functions_;
    std::unique_ptr<ZmRegistryForm> registry_;
    std::unique_ptr<ZmServicesForm> services_;
    std::unique_ptr<ZmOverrides> overrides_;
    std::string home_, iniPath_, gatewayExe_, updaterExe_, ipListPath_, cidListPath_, currentView_;
    // The last text read from gateway.ini or from a test's output.
    std::string scratch_;
    bool busy_ = false, exiting_ = false;
    bool restartGateway_ = false, restartUpdater_ = false;
    ZmGwValues snapshot_;
    QStackedWidget *views_;
    std::map<std::string, QWidget *> frames_;
};
