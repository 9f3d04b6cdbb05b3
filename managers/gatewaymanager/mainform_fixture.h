// The gateway manager's window under test: a private platform root with the
// gateway updater's service key, a home with the fake console program as
// ksgateway and ksgwupdater, a scripted prompter, the real widgets offscreen.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "managers/gatewaymanager/gwhome.h"
#include "managers/gatewaymanager/mainform.h"
#include "managers/lib/fakeconsole_fixture.h"
#include "managers/lib/prompter_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

inline QApplication *zmGwTestQtApp()
{
    static int argc = 1;
    static char name[] = "KsGatewayManager";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

class ZmGwFormTest : public ::testing::Test
{
protected:
    void SetUp() override { zmGwTestQtApp(); }
    void TearDown() override { form.reset(); }

    void registerHome(const std::string &set = "CurrentControlSet", const std::string &value = "")
    {
        ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\" + set + "\\Services\\" ZM_GWUP_SERVICE, "home_dir",
                           zmRegValueSz(value.empty() ? home.path() : value)),
                  ZM_ERROR_SUCCESS);
    }
    void installPrograms()
    {
        gateway = std::make_unique<ZmFakeConsole>(home.sub(ZM_GW_EXE));
        updater = std::make_unique<ZmFakeConsole>(home.sub(ZM_GWUP_EXE));
    }
    // The fake writes its output for the option into the file named by its
    // argv[n] (argv[1] is the option) instead of printing it.
    static void reportInto(const ZmFakeConsole &fake, const std::string &option, int n)
    {
        zmTestWriteFile(fake.path() + "." + option + ".to", std::to_string(n));
    }
    bool startManager()
    {
        form = std::make_unique<ZmGwMainForm>(prompter);
        return form->startUp();
    }
    void standardStart(const std::string &ini = "")
    {
        registerHome();
        installPrograms();
        if (!ini.empty())
            zmTestWriteFile(home.sub("gateway.ini"), ini);
        ASSERT_TRUE(startManager());
        prompter.shown.clear();
    }
    QAction *action(const char *name) const { return form->findChild<QAction *>(QString::fromLatin1(name)); }
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void type(QLineEdit *field, const std::string &text)
    {
        field->clear();
        QTest::keyClicks(field, zmToQt(text));
    }
    static std::string textOf(const QLineEdit *f) { return zmFromQt(f->text()); }
    static std::string textOf(const QLabel *l) { return zmFromQt(l->text()); }
    static std::string textOf(const QPlainTextEdit *t) { return zmFromQt(t->toPlainText()); }
    std::string ini() const { return zmTestReadFile(home.sub("gateway.ini")); }

    ZmTestPlatformRoot root;
    ZmTempDir home;
    ZmScriptedPrompter prompter;
    std::unique_ptr<ZmFakeConsole> gateway, updater;
    std::unique_ptr<ZmGwMainForm> form;
};
