// What both managers' main windows build alike:
//   ZmViewEntry     one view: its name, frame, Views menu entry and submenu
//   ZmManagerForm   the window's base: the helper objects on the component's
//                   home, the File, Services and Views menus, the stack of
//                   view frames with their jump links, Save, Reload, the Exit
//                   question, and console runs whose error is told in a box
// A window builds its frames, then its menus; what the menus run (showing a
// view, the checks and the write of a save, the reread of a reload) is the
// window's own.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "managers/lib/actionlabel.h"
#include "managers/lib/functionsform.h"
#include "managers/lib/overrides.h"
#include "managers/lib/prompter.h"
#include "managers/lib/registryform.h"
#include "managers/lib/servicesform.h"

class QAction;
class QMenu;
class QStackedWidget;

struct ZmViewEntry {
    const char *view;
    const char *frame;
    const char *entry;   // the Views menu entry's name
    const char *caption; // the entry's text
    const char *submenu; // "MVConfiguration", "MVOverrides" or "" (the menu itself)
};

class ZmManagerForm : public QMainWindow
{
public:
    // title: the window's first caption and the title of the helpers' boxes.
    ZmManagerForm(ZmPrompter &prompter, const char *title, QWidget *parent = nullptr);
    ~ZmManagerForm() override;

    virtual void showView(const std::string &name) = 0;
    virtual void refreshScreen() = 0;
    // With visible false, no view's frame shows.
    virtual void hideAllViews(bool visible);
    // True when the fields differ from what was read; notes what to restart.
    virtual bool checkForChange() = 0;
    // Writes the files and offers the restart; no check of its own.
    virtual void doSave() = 0;

    void markChanged();
    // Blanks cut, then the box of the first required field left empty.
    bool everythingValid();
    void save();
    void reload();
    // The Exit question; true when the user answered Yes.
    bool confirmExit();

    const std::string &currentView() const { return currentView_; }
    // The frame of a view ("Services", ...), nullptr for no such view.
    QWidget *frame(const std::string &view) const;
    ZmFunctionsForm &functions();
    ZmRegistryForm &registry();
    ZmServicesForm &services();
    // The override and state files of the component's home.
    ZmOverrides &overrides();

    QAction *MFSave, *MFReload, *MFRefresh, *MFExit;

protected:
    void closeEvent(QCloseEvent *event) override;
    // What a reload reads again, as at start-up.
    virtual void readFiles() = 0;
    virtual void trimAll() = 0;
    virtual std::optional<ZmEmptyField> firstEmptyField() const = 0;
    // The box of the first field whose value would not stay the one line of
    // its file that it is written in.
    virtual std::optional<ZmFieldBox> firstUnfitField() const = 0;

    // The component's home; the overrides follow it.
    void setHome(const std::string &home);
    const std::string &home() const { return home_; }

    void buildFileMenu();
    // The Services menu with its two submenus {name, caption}; entries go
    // in with addServicesEntry, into a submenu by its name or, with "", into
    // the menu itself.
    void buildServicesMenu(const std::pair<const char *, const char *> (&submenus)[2]);
    void addServicesEntry(const char *submenu, const char *name, const char *caption,
                          std::function<void()> run);
    void buildViewsMenu(const char *menuName, std::span<const ZmViewEntry> views);
    // A titled frame on the stack of views, found by frame(view).
    QWidget *addFrame(const std::string &view, const char *frameName, const char *caption);
    bool hasFrame(const std::string &view) const { return frames_.count(view) != 0; }
    // The view's frame on top of the stack.
    void raiseFrame(const std::string &view);
    // A link that shows another view.
    ZmActionLabel *jumpLink(QWidget *parent, const char *name, const char *caption, const char *view);
    // zmCmdLine, with its error (no temporary file) told in a box.
    std::string console(const std::string &exe, const std::vector<std::string> &args,
                        bool firstLineOnly = false);

    ZmPrompter &prompter_;
    std::string currentView_;

private:
    std::string title_, home_;
    bool exiting_ = false;
    std::unique_ptr<ZmFunctionsForm> functions_;
    std::unique_ptr<ZmRegistryForm> registry_;
    std::unique_ptr<ZmServicesForm> services_;
    std::unique_ptr<ZmOverrides> overrides_;
    QStackedWidget *views_;
    std::map<std::string, QWidget *> frames_;
    QMenu *servicesMenu_ = nullptr;
    std::map<std::string, QMenu *> servicesSubmenus_;
};
