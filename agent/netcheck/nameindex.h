// A name index beside one of the checks' lists of records (the ICA hosts,
// the URL checks, the gateway-agent targets): a configuration row finds its
// record by name, and a new name the first free record in list order,
// without a walk of the list for each row. Its owner keeps it in step with
// the list, under the list's mutex: every name a record takes or leaves,
// and clear() whenever the list is emptied.
#pragma once

#include <string>
#include <unordered_map>

#include "common/list.h"

template <class Rec> class zmNameIndex
{
public:
    // The record that holds the name, or nullptr.
    Rec *find(const std::string &name) const
    {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : it->second;
    }
    // A record takes a name, or leaves it.
    void add(Rec *rec, const std::string &name) { byName_[name] = rec; }
    void erase(const std::string &name) { byName_.erase(name); }
    void clear()
    {
        byName_.clear();
        freeFrom_ = nullptr;
    }

    // At the start of a parse. Records are marked free only between parses
    // and a parse only takes them, so the first free record never lies
    // before one found already.
    void freeFromStart(const zmList &list) { freeFrom_ = list.head; }
    template <class IsFree> Rec *firstFree(IsFree isFree)
    {
        for (; freeFrom_; freeFrom_ = freeFrom_->next)
            if (freeFrom_->data && isFree(static_cast<Rec *>(freeFrom_->data)))
                return static_cast<Rec *>(freeFrom_->data);
        return nullptr;
    }

private:
    std::unordered_map<std::string, Rec *> byName_;
    const zmListNode *freeFrom_ = nullptr;
};
