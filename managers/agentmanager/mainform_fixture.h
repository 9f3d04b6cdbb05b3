// The agent manager's window under test: a private platform root with the
// agent's service key, a home with the fake console program as ksagent and
// ksagupdater, a scripted prompter, and the real widgets offscreen.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "managers/agentmanager/agenthome.h"
#include "managers/agentmanager/mainform.h"
#include "managers/lib/fakeconsole_fixture.h"
#include "managers/lib/prompter_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

inline QApplication *zmTestQtApp()
{
    static int argc = 1;
    static char name[] = "KsAgentManager";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

class ZmMainFormTest : public ::testing::Test
{
protected:
    void SetUp() override { zmTestQtApp(); }
    void TearDown() override { form.reset(); }

    enum HomeValue { kHome, kNoValue, kEmptyValue };
    // The agent's service key under a control set, with home_dir (the test's
    // home, empty) or without it.
    void registerHome(const std::string &set = "CurrentControlSet", HomeValue how = kHome)
    {
        std::string key = "HKLM\\SYSTEM\\" + set + "\\Services\\" ZM_AGENT_SERVICE;
        if (how == kNoValue)
            ASSERT_EQ(zmRegSet(key, "ImagePath", zmRegValueSz("x")), ZM_ERROR_SUCCESS);
        else
            ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueSz(how == kHome ? home.path() : "")),
                      ZM_ERROR_SUCCESS);
    }
    void installPrograms()
    {
        agent = std::make_unique<ZmFakeConsole>(home.sub(ZM_AGENT_EXE));
        updater = std::make_unique<ZmFakeConsole>(home.sub(ZM_UPDATER_EXE));
        agent->script("v", "2.1.1046\n");
        updater->script("v", "\n2.1.0007\n");
    }
    // Registered, installed, started; true when the start-up went through.
    bool startManager()
    {
        form = std::make_unique<ZmMainForm>(prompter);
        return form->startUp();
    }
    void standardStart(const std::string &cfg = "")
    {
        registerHome();
        installPrograms();
        if (!cfg.empty())
            zmTestWriteFile(home.sub("remote.cfg"), cfg);
        ASSERT_TRUE(startManager());
        prompter.shown.clear();
    }
    QAction *action(const char *name) const { return form->findChild<QAction *>(QString::fromLatin1(name)); }
    ZmActionLabel *link(const char *name) const
    {
        return form->findChild<ZmActionLabel *>(QString::fromLatin1(name));
    }
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void type(QLineEdit *field, const char *text)
    {
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(text));
    }
    static std::string textOf(const QLineEdit *f) { return zmFromQt(f->text()); }
    static std::string textOf(const QLabel *l) { return zmFromQt(l->text()); }
    static std::string textOf(const QComboBox *c) { return zmFromQt(c->currentText()); }

    ZmTestPlatformRoot root;
    ZmTempDir home;
    ZmScriptedPrompter prompter;
    std::unique_ptr<ZmFakeConsole> agent, updater;
    std::unique_ptr<ZmMainForm> form;
};
