#include "managers/lib/prompter.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QString>

namespace
{

QMessageBox::Icon qtIcon(ZmBoxIcon icon)
{
    switch (icon) {
    case ZmBoxIcon::Information:
        return QMessageBox::Information;
    case ZmBoxIcon::Exclamation:
        return QMessageBox::Warning;
    case ZmBoxIcon::Critical:
        return QMessageBox::Critical;
    case ZmBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The boxes' texts break lines with a carriage return alone, as the
// programs write them; a label breaks at line feeds.
QString shown(const std::string &text)
{
    QString s = zmToQt(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

int runBox(QWidget *parent, const std::string &title, const std::string &text, ZmBoxIcon icon,
           QMessageBox::StandardButtons buttons)
{
    QMessageBox box(qtIcon(icon), zmToQt(title), shown(text), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

} // namespace

void ZmQtPrompter::message(const std::string &title, const std::string &text, ZmBoxIcon icon)
{
    runBox(parent_, title, text, icon, QMessageBox::Ok);
}

bool ZmQtPrompter::question(const std::string &title, const std::string &text, ZmBoxIcon icon)
{
    return runBox(parent_, title, text, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool ZmQtPrompter::input(const std::string &caption, const std::string &prompt, std::string *value)
{
    bool ok = false;
    QString typed =
        QInputDialog::getText(parent_, zmToQt(caption), shown(prompt), QLineEdit::Normal, QString(), &ok);
    if (ok)
        *value = zmFromQt(typed);
    return ok;
}
