// The four selector dialogs of the test views: a list of names, the value of
// the selected one, "OK" and "Cancel":
//   ZmSelectorSpec   what tells the four apart (names, captions, message)
//   ZmSelectorForm   the modal dialog; the entries (the hidden lists) are
//                    kept as a vector, at the positions of the visible list
// "OK" hands the selected entry to onOk and closes; with no entries the load
// tells so and posts its own close.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "managers/agentmanager/localrecords.h"
#include "managers/lib/actionlabel.h"
#include "managers/lib/prompter.h"

class QComboBox;

struct ZmSelectorSpec {
    const char *form, *caption;
    const char *listName, *listCaption;
    const char *valueName, *valueCaption;
    // The information message when there is nothing to list, nullptr for the
    // fixed list.
    const char *noEntries;
};

extern const ZmSelectorSpec kLocalVaForm, kOidForm, kLocalUrlsForm, kLocalIcasForm;

class ZmSelectorForm : public QDialog
{
public:
    ZmSelectorForm(const ZmSelectorSpec &spec, ZmPrompter &prompter, QWidget *owner);

    void load(std::vector<ZmSelectorEntry> entries);
    // The click of the visible list: the value label follows it.
    void select(int index);
    const std::vector<ZmSelectorEntry> &entries() const { return entries_; }

    std::function<void(const ZmSelectorEntry &)> onOk;
    QComboBox *list;
    QLabel *valueShown;
    ZmActionLabel *okButton, *cancelButton;

private:
    const ZmSelectorSpec &spec_;
    ZmPrompter &prompter_;
    std::vector<ZmSelectorEntry> entries_;
};
