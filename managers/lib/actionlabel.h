// The managers' building blocks for their windows and dialogs:
//   ZmActionLabel      a label that acts as a button (click handler, tool tip)
//   ZmLabelColour      the colours of the views' values and links
//   zmSetLabelColour, zmLabelColourOf, zmColourOf   a label's text colour
//   zmPlainLabel, zmValueLabel, zmTextField, zmActionLink   named widgets
// Widgets carry the names the views use (objectName), so that tests and
// other views find them.
#pragma once

#include <QLabel>
#include <functional>

class QLineEdit;

// Placeholder: a value being read again ("Refresh") or not known; Idle: a
// link that waits for its click.
enum class ZmLabelColour { Placeholder, Running, Stopped, ButtonText, Idle };

class ZmActionLabel : public QLabel
{
public:
    ZmActionLabel(const QString &caption, const QString &toolTip, QWidget *parent = nullptr);
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

void zmSetLabelColour(QLabel *label, ZmLabelColour colour);
QColor zmLabelColourOf(const QLabel *label);
QColor zmColourOf(ZmLabelColour colour);

QLabel *zmPlainLabel(const char *text, QWidget *parent);
QLabel *zmValueLabel(const char *name, QWidget *parent);
QLineEdit *zmTextField(const char *name, QWidget *parent);
ZmActionLabel *zmActionLink(const char *name, const char *caption, QWidget *parent,
                            std::function<void()> onClick, const char *toolTip = "");
