// Text between the files and programs (bytes) and what a window shows (Qt's
// strings). The files' text and the programs' output are UTF-8, the local
// code page of the programs, whatever the user's locale:
//   zmToQt        bytes as shown: UTF-8, each invalid sequence as U+FFFD
//   zmFromQt      what is shown or typed as its UTF-8 bytes
// A byte that is no UTF-8 (a Latin-1 name another tool wrote) cannot come
// back from what is shown, so a widget given bytes here keeps them, and gives
// them back while it still shows them: a save writes what nobody edited byte
// for byte, and what a person typed as UTF-8.
//   zmShowBytes   a field's, label's, text box's or list item's text from bytes
//   zmShownBytes  the bytes of what it shows now
// A text box shows CR LF as one line break and keeps its lines one by one:
// an entry still shown as it was loaded gives its own bytes back while
// others are edited.
#pragma once

#include <string>

class QLabel;
class QLineEdit;
class QListWidgetItem;
class QPlainTextEdit;
class QString;

QString zmToQt(const std::string &text);
std::string zmFromQt(const QString &text);

void zmShowBytes(QLineEdit *field, const std::string &bytes);
void zmShowBytes(QLabel *label, const std::string &bytes);
void zmShowBytes(QPlainTextEdit *box, const std::string &bytes);
void zmShowBytes(QListWidgetItem *item, const std::string &bytes);
std::string zmShownBytes(const QLineEdit *field);
std::string zmShownBytes(const QLabel *label);
// Its lines joined by LF.
std::string zmShownBytes(const QPlainTextEdit *box);
std::string zmShownBytes(const QListWidgetItem *item);
