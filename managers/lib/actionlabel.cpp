#include "managers/lib/actionlabel.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

ZmActionLabel::ZmActionLabel(const QString &caption, const QString &toolTip, QWidget *parent)
    : QLabel(caption, parent)
{
    setToolTip(toolTip);
    setCursor(Qt::PointingHandCursor);
    zmSetLabelColour(this, ZmLabelColour::Idle);
}

void ZmActionLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick();
    QLabel::mousePressEvent(event);
}

QColor zmColourOf(ZmLabelColour colour)
{
    switch (colour) {
    case ZmLabelColour::Placeholder:
        return QColor(128, 64, 0);
    case ZmLabelColour::Running:
        return QColor(0, 128, 0);
    case ZmLabelColour::Stopped:
        return QColor(192, 0, 0);
    case ZmLabelColour::Idle:
        return QColor(0, 0, 128);
    case ZmLabelColour::ButtonText:
        break;
    }
    return QApplication::palette().color(QPalette::ButtonText);
}

void zmSetLabelColour(QLabel *label, ZmLabelColour colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, zmColourOf(colour));
    label->setPalette(p);
}

QColor zmLabelColourOf(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

QLabel *zmPlainLabel(const char *text, QWidget *parent)
{
    return new QLabel(QString::fromLatin1(text), parent);
}

QLabel *zmValueLabel(const char *name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLineEdit *zmTextField(const char *name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

ZmActionLabel *zmActionLink(const char *name, const char *caption, QWidget *parent,
                            std::function<void()> onClick, const char *toolTip)
{
    auto *l = new ZmActionLabel(QString::fromLatin1(caption), QString::fromLatin1(toolTip), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->onClick = std::move(onClick);
    return l;
}
