// Indexes beside the checks' lists, so that a row of outside input finds
// its record without a walk of the list:
//   zmNameIndex   a list of records (the ICA hosts, the URL checks, the
//                 gateway-agent targets) by name, and the first free record
//   zmFindOrAdd   a vector's element by key, appended when it is new
// A zmNameIndex's owner keeps it in step with the list, under the list's
// mutex: every name a record takes or leaves, and clear() whenever the list
// is emptied.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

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

// The element of a list by its key, appended and set up by init when it is
// not there yet; at says where each element is, which holds while the list
// grows only through here.
template <class T, class K, class Init>
T &zmFindOrAdd(std::vector<T> &list, std::unordered_map<K, size_t> &at, const K &key, Init init)
{
    auto [known, made] = at.emplace(key, list.size());
    if (made) {
        list.emplace_back();
        init(list.back());
    }
    return list[known->second];
}
