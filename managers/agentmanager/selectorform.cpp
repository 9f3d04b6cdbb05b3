#include "managers/agentmanager/selectorform.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>

#include "managers/lib/prompter.h"

const ZmSelectorSpec kLocalVaForm{"LocalVaForm",
                                  "Local Virtual Agent Selector",
                                  "vaCombo",
                                  "Virtual Agent:",
                                  "ipAddr",
                                  "IP Address:",
                                  "There are no Virtual Agents configured for this machine."};
const ZmSelectorSpec kOidForm{"OidForm", "Common OID Selector", "mibCombo", "MIB:", "oid", "OID:", nullptr};
const ZmSelectorSpec kLocalUrlsForm{"LocalUrlsForm",
                                    "Local URL Selector",
                                    "siteCombo",
                                    "Site:",
                                    "url",
                                    "URL:",
                                    "There are no URLs configured for this machine."};
const ZmSelectorSpec kLocalIcasForm{"LocalIcasForm",
                                    "Local ICA Host Selector",
                                    "hostCombo",
                                    "Host:",
                                    "port",
                                    "Port:",
                                    "There are no ICA hosts configured for this machine."};

ZmSelectorForm::ZmSelectorForm(const ZmSelectorSpec &spec, ZmPrompter &prompter, QWidget *owner)
    : QDialog(owner), spec_(spec), prompter_(prompter)
{
    setObjectName(QString::fromLatin1(spec.form));
    setWindowTitle(QString::fromLatin1(spec.caption));
    setModal(true);
    auto *grid = new QGridLayout(this);
    grid->addWidget(zmPlainLabel(spec.listCaption, this), 0, 0);
    list = new QComboBox(this);
    list->setObjectName(QString::fromLatin1(spec.listName));
    grid->addWidget(list, 0, 1);
    grid->addWidget(zmPlainLabel(spec.valueCaption, this), 1, 0);
    grid->addWidget(valueShown = zmValueLabel(spec.valueName, this), 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(okButton = zmActionLink("okButton", "OK", this, [this] {
                           int at = list->currentIndex();
                           if (at >= 0 && at < int(entries_.size()) && onOk)
                               onOk(entries_[size_t(at)]);
                           close();
                       }));
    buttons->addWidget(cancelButton = zmActionLink("cancelButton", "Cancel", this, [this] { close(); }));
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(list, &QComboBox::activated, this, [this](int index) { select(index); });
}

void ZmSelectorForm::load(std::vector<ZmSelectorEntry> entries)
{
    entries_ = std::move(entries);
    list->clear();
    for (const ZmSelectorEntry &e : entries_)
        list->addItem(zmToQt(e.name));
    if (entries_.empty()) {
        prompter_.message("Information", spec_.noEntries ? spec_.noEntries : "", ZmBoxIcon::Information);
        // Queued, so that the close reaches the dialog once it is shown.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    select(0);
}

void ZmSelectorForm::select(int index)
{
    if (index < 0 || index >= int(entries_.size()))
        return;
    list->setCurrentIndex(index);
    valueShown->setText(zmToQt(entries_[size_t(index)].value));
}
