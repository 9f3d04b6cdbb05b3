// A manager's main window under test: a private platform root and home, a
// scripted prompter, the real widgets offscreen, and what the window tests
// of both managers do with them:
//   zmManagerTestApp    the one offscreen application of a test program
//   ZmManagerFormTest   the fixture: the window, started as its manager
//                       starts; menu actions, links, clicks, typing, shown
//                       texts and colours; the test services that stand
//                       for the manager's two and their journal
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/lines.h"
#include "common/svcctl_fixture.h"
#include "managers/lib/actionlabel.h"
#include "managers/lib/functionsform.h"
#include "managers/lib/prompter_fixture.h"
#include "tests/support/testenv.h"

inline QApplication *zmManagerTestApp()
{
    static int argc = 1;
    static char name[] = "ZmManagerTest";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

template <class Form> class ZmManagerFormTest : public ::testing::Test
{
protected:
    void SetUp() override { zmManagerTestApp(); }
    void TearDown() override { form.reset(); }

    // True when the start-up went through.
    bool startManager()
    {
        form = std::make_unique<Form>(prompter);
        return form->startUp();
    }
    // The settings file written into the home (unless text is empty), then a
    // start that must go through; the boxes it showed are forgotten.
    void startWith(const std::string &file, const std::string &text)
    {
        if (!text.empty())
            zmTestWriteFile(home.sub(file), text);
        ASSERT_TRUE(startManager());
        prompter.shown.clear();
    }
    QAction *action(const char *name) const
    {
        return form->template findChild<QAction *>(QString::fromLatin1(name));
    }
    ZmActionLabel *link(const char *name) const
    {
        return form->template findChild<ZmActionLabel *>(QString::fromLatin1(name));
    }
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void type(QLineEdit *field, const std::string &text)
    {
        field->clear();
        QTest::keyClicks(field, zmToQt(text));
    }
    // What a person types, as the keyboard gives it: a key event that
    // carries each character, at the widget's cursor (no bytes in between).
    static void typeKeys(QWidget *w, const QString &text)
    {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    static void typeText(QLineEdit *field, const QString &text)
    {
        field->clear();
        typeKeys(field, text);
    }
    static std::string textOf(const QLineEdit *f) { return zmFromQt(f->text()); }
    static std::string textOf(const QLabel *l) { return zmFromQt(l->text()); }
    static std::string textOf(const QComboBox *c) { return zmFromQt(c->currentText()); }
    static std::string textOf(const QPlainTextEdit *t) { return zmFromQt(t->toPlainText()); }
    static void expectLabel(const QLabel *label, const std::string &text, ZmLabelColour colour)
    {
        EXPECT_EQ(textOf(label), text) << label->objectName().toStdString();
        EXPECT_EQ(zmLabelColourOf(label), zmColourOf(colour)) << label->objectName().toStdString();
    }
    // A field value that a save must refuse (title and text of its box), or
    // must write (title "").
    struct UnfitCase {
        QLineEdit *Form::*field;
        std::string value;
        std::string title, text;
    };
    static std::string breakRefused(const std::string &field)
    {
        return field + " cannot hold a line break or a NUL character.\rNothing has been saved.";
    }
    // Puts the case's value into its field and saves (No to a restart offer):
    // true when the save went through, else after checking the one box of
    // the refusal, with the edit still there to mend.
    bool saveWith(const UnfitCase &c)
    {
        (form.get()->*c.field)->setText(zmToQt(c.value));
        prompter.shown.clear();
        prompter.answers = {false};
        form->save();
        if (c.title.empty()) {
            EXPECT_EQ(prompter.titles(), std::vector<std::string>{"Restart Confirmation"});
            return true;
        }
        EXPECT_EQ(prompter.titles(), std::vector<std::string>{c.title});
        if (!prompter.shown.empty()) {
            EXPECT_EQ(prompter.shown[0].text, c.text);
            EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
        }
        EXPECT_TRUE(form->MFSave->isEnabled());
        return false;
    }
    // The lines the test services wrote to <home>/journal, once it holds at
    // least `lines` of them or after 6 s.
    std::vector<std::string> journal(size_t lines = 0) const
    {
        for (int i = 0;
             i < 300 && zmLines(zmTestReadFile(home.sub("journal")), zmLineEnd::OneCr).size() < lines; ++i)
            usleep(20000);
        return zmLines(zmTestReadFile(home.sub("journal")), zmLineEnd::OneCr);
    }
    // Each service brought to Running or, with running false, to Stopped
    // (the stop through the window's service routines); returns once the
    // journal holds what that wrote.
    void bringServices(std::initializer_list<std::pair<ZmScHandle, const char *>> services, bool running)
    {
        size_t lines = journal().size();
        for (auto [svc, name] : services) {
            std::string now = ZmTestServices::status(name);
            if (running && now != "Running") {
                ASSERT_TRUE(ZmTestServices::bringTo(svc, name, "Running")) << name;
                lines++;
            } else if (!running && now != "Stopped") {
                form->services().zmServiceStateChange(name, 0);
                ASSERT_TRUE(form->services().zmServiceWaitStopped(name, 5000)) << name;
                lines++;
            }
        }
        journal(lines);
    }
    // The service's key removed, as an uninstall leaves the manager.
    static void deleteService(const char *name)
    {
        ZmScHandle manager = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ZmScHandle svc = zmOpenService(manager, name, ZM_SERVICE_ALL_ACCESS);
        EXPECT_TRUE(zmDeleteService(svc)) << name;
        zmCloseServiceHandle(svc);
        zmCloseServiceHandle(manager);
    }

    ZmTestPlatformRoot root;
    ZmTempDir home;
    ZmScriptedPrompter prompter;
    std::unique_ptr<Form> form;
};
