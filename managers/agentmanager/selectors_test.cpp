// The selector dialogs on the real widgets: what OK writes into the test
// views, and the dialogs that have nothing to list.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "managers/agentmanager/mainform_fixture.h"

namespace
{

class ZmSelectorsTest : public ZmMainFormTest
{
protected:
    // Clicks opener and, inside the dialog's own loop, hands the dialog to
    // act (which must close it); the dialog's class name, "" when none came.
    std::string withDialog(QWidget *opener, std::function<void(ZmSelectorForm &)> act)
    {
        std::string seen;
        int tries = 0;
        std::function<void()> look = [&] {
            auto *d = dynamic_cast<ZmSelectorForm *>(QApplication::activeModalWidget());
            if (d) {
                seen = zmFromQt(d->objectName());
                act(*d);
            } else if (++tries < 200) {
                QTimer::singleShot(10, look);
            }
        };
        QTimer::singleShot(0, look);
        click(opener);
        return seen;
    }
    static std::string shown(const ZmSelectorForm &d) { return zmFromQt(d.valueShown->text()); }
};

TEST_F(ZmSelectorsTest, OkFillsTheTestViewAndEmptiesItsOutput)
{
    zmTestWriteFile(home.sub("ks.cfg"), "SV:gw\n"
                                        "UU:first\thttp://one/\t60\t7\t700\tneedle\t1\tZM_EMPTY\t0\n"
                                        "UU:second\thttp://two/\t60\t9\t900\tZM_EMPTY\t0\thay\t1\n"
                                        "II:citrix1\t1495\t60\t800\t4");
    zmTestWriteFile(home.sub("virtualAgents/mapping"), "router\t10.0.0.1\t-\trouter-com\r\n"
                                                       "switch\t10.0.0.3\t-\tswitch-com\r\n");
    standardStart();
    form->urlOutput->setPlainText(QStringLiteral("old"));
    form->urlAnti->setText(QStringLiteral("kept"));
    std::string name = withDialog(form->localUrlsButton, [](ZmSelectorForm &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Local URL Selector"));
        EXPECT_EQ(shown(d), "http://one/");
        d.select(1);
        EXPECT_EQ(shown(d), "http://two/");
        d.select(0);
        click(d.okButton);
    });
    EXPECT_EQ(name, "LocalUrlsForm");
    EXPECT_EQ(textOf(form->urlUrl), "http://one/");
    EXPECT_EQ(textOf(form->urlTimeout), "7");
    EXPECT_EQ(textOf(form->urlAlarm), "700");
    EXPECT_EQ(textOf(form->urlPattern), "needle");
    EXPECT_TRUE(form->urlPatternCheck->isChecked());
    EXPECT_EQ(textOf(form->urlAnti), "kept"); // ZM_EMPTY leaves the box as it was
    EXPECT_FALSE(form->urlAntiCheck->isChecked());
    EXPECT_EQ(textOf(form->urlPort), "80");
    EXPECT_TRUE(form->urlOutput->toPlainText().isEmpty());

    withDialog(form->localUrlsButton, [](ZmSelectorForm &d) {
        d.select(1);
        click(d.okButton);
    });
    EXPECT_EQ(textOf(form->urlPattern), "needle");
    EXPECT_FALSE(form->urlPatternCheck->isChecked());
    EXPECT_EQ(textOf(form->urlAnti), "hay");
    EXPECT_TRUE(form->urlAntiCheck->isChecked());

    form->icaOutput->setPlainText(QStringLiteral("old"));
    withDialog(form->localIcaButton, [](ZmSelectorForm &d) {
        EXPECT_EQ(shown(d), "1495");
        click(d.okButton);
    });
    EXPECT_EQ(textOf(form->icaHost), "citrix1");
    EXPECT_EQ(textOf(form->icaPort), "1495");
    EXPECT_EQ(textOf(form->icaTimeout), "4");
    EXPECT_EQ(textOf(form->icaAlarm), "800");
    EXPECT_TRUE(form->icaOutput->toPlainText().isEmpty());

    form->snmpOutput->setPlainText(QStringLiteral("old"));
    withDialog(form->snmpVaButton, [](ZmSelectorForm &d) {
        d.select(1);
        EXPECT_EQ(shown(d), "10.0.0.3");
        click(d.okButton);
    });
    EXPECT_EQ(textOf(form->snmpHost), "10.0.0.3");
    EXPECT_EQ(textOf(form->snmpComStr), "switch-com");
    EXPECT_EQ(form->snmpComStr->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form->snmpOutput->toPlainText().isEmpty());

    form->snmpOutput->setPlainText(QStringLiteral("old"));
    withDialog(form->snmpOidButton, [](ZmSelectorForm &d) {
        EXPECT_EQ(d.list->count(), 8);
        EXPECT_EQ(shown(d), ".1.3.6.1.2.1.1");
        d.select(7);
        click(d.okButton);
    });
    EXPECT_EQ(textOf(form->snmpOid), ".1.3.6.1.2.1.31.1.1.1.1");
    EXPECT_TRUE(form->snmpOutput->toPlainText().isEmpty());

    // Cancel changes nothing.
    withDialog(form->snmpOidButton, [](ZmSelectorForm &d) { click(d.cancelButton); });
    EXPECT_EQ(textOf(form->snmpOid), ".1.3.6.1.2.1.31.1.1.1.1");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmSelectorsTest, NothingToListTellsSoAndCloses)
{
    // Records of the other kind, or too short, count as none.
    zmTestWriteFile(home.sub("ks.cfg"), "UU:short\thttp://x/\t60\r\nuu:s\tu\t1\t2\t3\t4\t5\t6\t7\r\n");
    standardStart();
    const std::pair<ZmActionLabel *, const char *> cases[] = {
        {form->localUrlsButton, "There are no URLs configured for this machine."},
        {form->localIcaButton, "There are no ICA hosts configured for this machine."},
        {form->snmpVaButton, "There are no Virtual Agents configured for this machine."},
    };
    form->urlUrl->setText(QStringLiteral("typed"));
    for (const auto &[opener, text] : cases) {
        prompter.shown.clear();
        click(opener); // returns: the dialog closed itself
        ASSERT_EQ(prompter.shown.size(), 1u) << text;
        EXPECT_EQ(prompter.shown[0].title, "Information");
        EXPECT_EQ(prompter.shown[0].text, text);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(textOf(form->urlUrl), "typed");
}

} // namespace
