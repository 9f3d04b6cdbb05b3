#include "managers/lib/managerform.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QMenuBar>
#include <QStackedWidget>

ZmManagerForm::ZmManagerForm(ZmPrompter &prompter, const char *title, QWidget *parent)
    : QMainWindow(parent), prompter_(prompter), title_(title)
{
    setWindowTitle(QString::fromLatin1(title));
    views_ = new QStackedWidget(this);
    views_->addWidget(new QWidget); // shown while every frame is hidden
    setCentralWidget(views_);
}

ZmManagerForm::~ZmManagerForm() = default;

ZmFunctionsForm &ZmManagerForm::functions()
{
    if (!functions_)
        functions_ = std::make_unique<ZmFunctionsForm>(prompter_, title_);
    return *functions_;
}

ZmRegistryForm &ZmManagerForm::registry()
{
    if (!registry_)
        registry_ = std::make_unique<ZmRegistryForm>();
    return *registry_;
}

ZmServicesForm &ZmManagerForm::services()
{
    if (!services_)
        services_ = std::make_unique<ZmServicesForm>(prompter_);
    return *services_;
}

ZmOverrides &ZmManagerForm::overrides()
{
    if (!overrides_)
        overrides_ = std::make_unique<ZmOverrides>(functions(), home_);
    return *overrides_;
}

void ZmManagerForm::setHome(const std::string &home)
{
    home_ = home;
    overrides_.reset();
}

QWidget *ZmManagerForm::frame(const std::string &view) const
{
    auto it = frames_.find(view);
    return it == frames_.end() ? nullptr : it->second;
}

// --- building ------------------------------------------------------------

void ZmManagerForm::buildFileMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("MenuFile"));
    MFSave = file->addAction(QStringLiteral("Save"), [this] { save(); });
    MFSave->setObjectName(QStringLiteral("MFSave"));
    MFReload = file->addAction(QStringLiteral("Reload"), [this] { reload(); });
    MFReload->setObjectName(QStringLiteral("MFReload"));
    MFRefresh = file->addAction(QStringLiteral("Refresh Screen"), [this] { refreshScreen(); });
    MFRefresh->setObjectName(QStringLiteral("MFRefresh"));
    MFRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    MFExit = file->addAction(QStringLiteral("Exit"), [this] {
        if (confirmExit()) {
            exiting_ = true;
            close();
        }
    });
    MFExit->setObjectName(QStringLiteral("MFExit"));
}

void ZmManagerForm::buildServicesMenu(const std::pair<const char *, const char *> (&submenus)[2])
{
    servicesMenu_ = menuBar()->addMenu(QStringLiteral("Services"));
    servicesMenu_->setObjectName(QStringLiteral("MenuServices"));
    for (const auto &[name, caption] : submenus) {
        QMenu *sub = servicesMenu_->addMenu(QString::fromLatin1(caption));
        sub->setObjectName(QString::fromLatin1(name));
        servicesSubmenus_[name] = sub;
    }
}

void ZmManagerForm::addServicesEntry(const char *submenu, const char *name, const char *caption,
                                     std::function<void()> run)
{
    auto it = servicesSubmenus_.find(submenu);
    QMenu *in = it == servicesSubmenus_.end() ? servicesMenu_ : it->second;
    QAction *a = in->addAction(QString::fromLatin1(caption), std::move(run));
    a->setObjectName(QString::fromLatin1(name));
}

void ZmManagerForm::buildViewsMenu(const char *menuName, std::span<const ZmViewEntry> views)
{
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Views"));
    menu->setObjectName(QString::fromLatin1(menuName));
    std::map<std::string, QMenu *> subs;
    for (const ZmViewEntry &v : views) {
        QMenu *in = menu;
        if (*v.submenu) {
            QMenu *&sub = subs[v.submenu];
            if (!sub) {
                sub = menu->addMenu(std::string(v.submenu) == "MVConfiguration"
                                        ? QStringLiteral("Configuration")
                                        : QStringLiteral("Overrides"));
                sub->setObjectName(QString::fromLatin1(v.submenu));
            }
            in = sub;
        }
        std::string view = v.view;
        QAction *a = in->addAction(QString::fromLatin1(v.caption), [this, view] { showView(view); });
        a->setObjectName(QString::fromLatin1(v.entry));
    }
}

QWidget *ZmManagerForm::addFrame(const std::string &view, const char *frameName, const char *caption)
{
    auto *box = new QGroupBox(QString::fromLatin1(caption));
    box->setObjectName(QString::fromLatin1(frameName));
    views_->addWidget(box);
    frames_[view] = box;
    return box;
}

void ZmManagerForm::raiseFrame(const std::string &view)
{
    views_->setCurrentWidget(frames_.at(view));
}

void ZmManagerForm::hideAllViews(bool visible)
{
    if (!visible)
        views_->setCurrentIndex(0);
}

ZmActionLabel *ZmManagerForm::jumpLink(QWidget *parent, const char *name, const char *caption,
                                       const char *view)
{
    std::string target = view;
    return zmActionLink(name, caption, parent, [this, target] { showView(target); });
}

// --- save, reload, exit ----------------------------------------------------

void ZmManagerForm::markChanged()
{
    bool changed = checkForChange();
    MFSave->setEnabled(changed);
    MFReload->setEnabled(changed);
}

bool ZmManagerForm::everythingValid()
{
    trimAll();
    if (auto empty = firstEmptyField()) {
        prompter_.message(empty->title, empty->text, ZmBoxIcon::Exclamation);
        return false;
    }
    return true;
}

void ZmManagerForm::save()
{
    if (!everythingValid())
        return;
    if (!checkForChange()) {
        prompter_.message("Information", "No changes have been made.", ZmBoxIcon::Information);
        return;
    }
    // A pasted line break would add settings nobody typed: nothing is written.
    if (std::optional<ZmFieldBox> box = firstUnfitField()) {
        prompter_.message(box->title, box->text, ZmBoxIcon::Exclamation);
        return;
    }
    doSave();
}

void ZmManagerForm::reload()
{
    if (!checkForChange()) {
        prompter_.message("Information", "No changes have been made. Nothing to reload.",
                          ZmBoxIcon::Information);
        return;
    }
    if (!prompter_.question("Reload Confirmation",
                            "All changes will be LOST!\rAre you sure you want to reload?", ZmBoxIcon::None))
        return;
    readFiles();
    markChanged();
}

bool ZmManagerForm::confirmExit()
{
    std::string text = checkForChange() ? "All changes will be LOST!\rAre you sure you want to exit?"
                                        : "Are you sure you want to exit?";
    return prompter_.question("Exit Confirmation", text, ZmBoxIcon::None);
}

void ZmManagerForm::closeEvent(QCloseEvent *event)
{
    if (exiting_ || confirmExit()) {
        exiting_ = true;
        event->accept();
    } else {
        event->ignore();
    }
}

std::string ZmManagerForm::console(const std::string &exe, const std::vector<std::string> &args,
                                   bool firstLineOnly)
{
    // Only a temporary file that cannot be made is an error of the run; the
    // action goes on with the empty text, which it reports in its own words.
    std::string err;
    std::string out = functions().zmCmdLine(exe, args, firstLineOnly, &err);
    if (!err.empty())
        prompter_.message("Information", err, ZmBoxIcon::Exclamation);
    return out;
}
