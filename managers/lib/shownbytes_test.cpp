#include "managers/lib/shownbytes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <memory>

// Qt's font set-up leaves blocks inside fontconfig that are not ours to free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{

// The widgets need an application object, which this program's other tests
// make of their own: this one lives for one test.
class ShownBytes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[5] = "test";
    char *argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// What a field shows of bytes and gives back after an edit, or without one.
TEST_F(ShownBytes, AFieldGivesBackTheBytesItShowsUntilItShowsOthers)
{
    const struct {
        const char *what;
        std::string bytes;
        const char16_t *shown;
        const char16_t *edit; // nullptr: none
        std::string back;
    } cases[] = {
        {"UTF-8", "\xC5\x9Eirket", u"\u015Eirket", nullptr, "\xC5\x9Eirket"},
        {"Latin-1, untouched", "J\xFCrgen", u"J\uFFFDrgen", nullptr, "J\xFCrgen"},
        {"Latin-1, typed again as shown", "J\xFCrgen", u"J\uFFFDrgen", u"J\uFFFDrgen", "J\xFCrgen"},
        {"Latin-1, edited", "J\xFCrgen", u"J\uFFFDrgen", u"J\u00FCrgen", "J\xC3\xBCrgen"},
        {"a cut sequence is one U+FFFD", "ab\xE2\x82", u"ab\uFFFD", u"ab\uFFFD!", "ab\xEF\xBF\xBD!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit field;
        zmShowBytes(&field, c.bytes);
        EXPECT_EQ(field.text(), QString::fromUtf16(c.shown));
        if (c.edit)
            field.setText(QString::fromUtf16(c.edit));
        EXPECT_EQ(zmShownBytes(&field), c.back);
    }
    QLineEdit typed;
    typed.setText(QString::fromUtf16(u"\u0130stanbul"));
    EXPECT_EQ(zmShownBytes(&typed), "\xC4\xB0stanbul") << "a field never given bytes";
}

// A list keeps each line's own bytes, also two that look alike, while other
// lines are added or edited; an edited line is written as it now reads.
TEST_F(ShownBytes, ABoxKeepsTheBytesOfEachLineStillShownAsLoaded)
{
    QPlainTextEdit box;
    zmShowBytes(&box, "Caf\xE9\r\nCaf\xFC\r\nplain\r\n");
    EXPECT_EQ(box.toPlainText(), QString::fromUtf16(u"Caf\uFFFD\nCaf\uFFFD\nplain\n"));
    EXPECT_EQ(zmShownBytes(&box), "Caf\xE9\nCaf\xFC\nplain\n");
    box.setPlainText(QString::fromUtf16(u"Caf\uFFFD\nnew \u015E\nCaf\uFFFD\nplain\nCaf\uFFFD"));
    EXPECT_EQ(zmShownBytes(&box), "Caf\xE9\nnew \xC5\x9E\nCaf\xFC\nplain\nCaf\xEF\xBF\xBD");
}

} // namespace
