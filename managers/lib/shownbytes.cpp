#include "managers/lib/shownbytes.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <map>

#include "common/lines.h"
#include "zm/platform/utf8.h"

namespace
{

// The bytes a widget was given, beside the text it shows.
constexpr char kBytes[] = "zmBytes";
constexpr int kItemBytes = Qt::UserRole;

QVariant kept(const std::string &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The bytes go first: the text's change signal already finds them.
template <class Widget> void showOneLine(Widget *w, const std::string &bytes)
{
    w->setProperty(kBytes, kept(bytes));
    w->setText(zmToQt(bytes));
}

QString boxText(const std::string &bytes)
{
    QString s = zmToQt(bytes);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// The bytes of `now`, shown in a widget that was given `given`.
std::string bytesOf(const QString &now, const QVariant &given)
{
    if (!given.isValid())
        return zmFromQt(now);
    QByteArray b = given.toByteArray();
    std::string bytes(b.constData(), size_t(b.size()));
    return now == zmToQt(bytes) ? bytes : zmFromQt(now);
}

// The same line by line: each line shown as one of the lines given was
// shown takes that line's bytes, the lines of one look in their order.
std::string linesOf(const QString &now, const QVariant &given)
{
    if (!given.isValid())
        return zmFromQt(now);
    QByteArray b = given.toByteArray();
    std::map<QString, std::deque<std::string>> unshowable;
    for (const std::string &line :
         zmLines(std::string_view(b.constData(), size_t(b.size())), zmLineEnd::CrBeforeLf)) {
        if (!zmUtf8IsValid(line))
            unshowable[zmToQt(line)].push_back(line);
    }
    if (unshowable.empty())
        return zmFromQt(now);
    std::string out;
    const QStringList lines = now.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        auto found = unshowable.find(lines[i]);
        if (found != unshowable.end() && !found->second.empty()) {
            out += found->second.front();
            found->second.pop_front();
        } else {
            out += zmFromQt(lines[i]);
        }
    }
    return out;
}

} // namespace

QString zmToQt(const std::string &text)
{
    std::string valid = zmUtf8Mend(text);
    return QString::fromUtf8(valid.data(), qsizetype(valid.size()));
}

std::string zmFromQt(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void zmShowBytes(QLineEdit *field, const std::string &bytes)
{
    showOneLine(field, bytes);
}

void zmShowBytes(QLabel *label, const std::string &bytes)
{
    showOneLine(label, bytes);
}

void zmShowBytes(QPlainTextEdit *box, const std::string &bytes)
{
    box->setProperty(kBytes, kept(bytes));
    box->setPlainText(boxText(bytes));
}

void zmShowBytes(QListWidgetItem *item, const std::string &bytes)
{
    item->setData(kItemBytes, kept(bytes));
    item->setText(zmToQt(bytes));
}

std::string zmShownBytes(const QLineEdit *field)
{
    return bytesOf(field->text(), field->property(kBytes));
}

std::string zmShownBytes(const QLabel *label)
{
    return bytesOf(label->text(), label->property(kBytes));
}

std::string zmShownBytes(const QPlainTextEdit *box)
{
    return linesOf(box->toPlainText(), box->property(kBytes));
}

std::string zmShownBytes(const QListWidgetItem *item)
{
    return bytesOf(item->text(), item->data(kItemBytes));
}
