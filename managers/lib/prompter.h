// The message and input boxes of the managers, behind one small interface so
// that the logic can be driven by a script in tests:
//   ZmPrompter     message (OK), question (Yes/No), input (OK/Cancel)
//   ZmQtPrompter   the real boxes (QMessageBox, QInputDialog)
// Texts are the programs' UTF-8 texts (zmToQt shows them), and a lone
// carriage return in a text is a line break on screen.
#pragma once

#include <string>

#include "managers/lib/shownbytes.h"

class QWidget;

enum class ZmBoxIcon { None, Information, Exclamation, Critical };

class ZmPrompter
{
public:
    virtual ~ZmPrompter() = default;
    virtual void message(const std::string &title, const std::string &text, ZmBoxIcon icon) = 0;
    // true for Yes.
    virtual bool question(const std::string &title, const std::string &text, ZmBoxIcon icon) = 0;
    // false when cancelled; *value is the text as typed otherwise.
    virtual bool input(const std::string &caption, const std::string &prompt, std::string *value) = 0;
};

class ZmQtPrompter : public ZmPrompter
{
public:
    explicit ZmQtPrompter(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }
    void message(const std::string &title, const std::string &text, ZmBoxIcon icon) override;
    bool question(const std::string &title, const std::string &text, ZmBoxIcon icon) override;
    bool input(const std::string &caption, const std::string &prompt, std::string *value) override;

private:
    QWidget *parent_;
};
