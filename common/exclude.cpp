#include "common/exclude.h"

#include <cstring>
#include <string>

#include "common/list.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/strings.h"

namespace
{

zmMutex gExcludeMutex;
zmList gExcludeList = {nullptr, nullptr};

// One pattern field of an entry, so that parsing, matching, freeing and the
// dump walk the five alike.
struct zmExcludeField {
    char *zmExcludeRec::*text;
    zmRegEx *zmExcludeRec::*pattern;
    const char *label; // as the dump shows it
};
constexpr zmExcludeField kFields[] = {
    {&zmExcludeRec::object, &zmExcludeRec::objectPattern, "    Object:    '%s'\n"},
    {&zmExcludeRec::instance, &zmExcludeRec::instancePattern, "    Instance:  '%s'\n"},
    {&zmExcludeRec::detail, &zmExcludeRec::detailPattern, "    Detail:    '%s'\n"},
    {&zmExcludeRec::newValue, &zmExcludeRec::newValuePattern, "    New Value: '%s'\n"},
    {&zmExcludeRec::oldValue, &zmExcludeRec::oldValuePattern, "    Old Value: '%s'\n"},
};

bool zmExcludeFieldMatches(const zmExcludeRec *rec, size_t field, const char *arg)
{
    const char *text = rec->*kFields[field].text;
    if (!arg || !text)
        return true;
    if (field == 2 && std::strcmp(text, "0") == 0) // detail "0" tests nothing
        return true;
    return zmRegExMatch(rec->*kFields[field].pattern, arg) == 1;
}

} // namespace

void zmExcludeListInit()
{
    zmMutexInit(&gExcludeMutex, "excludeList");
    zmExcludeListReset();
}

ZM_MUTEX_LOCK_PAIR(gExcludeMutex, zmExcludeListLock, zmExcludeListUnlock)

zmExcludeRec *zmExcludeRecAllocate()
{
    auto *rec = static_cast<zmExcludeRec *>(zmAllocateMemory(sizeof(zmExcludeRec)));
    if (rec)
        rec->type = ' ';
    return rec;
}

void zmExcludeRecFree(zmExcludeRec **rec)
{
    if (!rec || !*rec)
        return;
    for (const auto &f : kFields) {
        zmFreeMemory((*rec)->*f.text);
        zmRegExFree((*rec)->*f.pattern);
    }
    zmFreeMemory(*rec);
    *rec = nullptr;
}

void zmExcludeListParse(const char *value)
{
    if (!value || !*value)
        return;
    zmStringArray fields = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN];
    if (!zmTokenizeString(value, "\t", 0, &fields, &count, err))
        return;
    // The fields are the tokenizer's: a final TAB adds no empty one.
    if (count != 7) {
        zmStringArrayFree(fields);
        return;
    }
    char type = fields[0][0];
    if (!type || !std::strchr(ZM_EXCLUDE_TYPES, type)) {
        zmDebugLog(&zmDbgAgent, "zmExcludeListParse(): Invalid type '%s'\n", std::string(1, type).c_str());
        zmStringArrayFree(fields);
        return;
    }
    zmExcludeRec *rec = zmExcludeRecAllocate();
    if (!rec) {
        zmDebugLog(&zmDbgAgent, "zmExcludeListParse(): Could not allocate memory for new record.\n");
        zmStringArrayFree(fields);
        return;
    }
    rec->type = type;
    rec->caseSensitive = fields[6] && std::strcmp(fields[6], "1") == 0;
    for (size_t i = 0; i < 5; i++) {
        const char *text = fields[i + 1];
        if (std::strcmp(text, "__NULL__") == 0 || std::strcmp(text, "ZM_EMPTY") == 0)
            continue;
        if (i == 1 && std::strcmp(text, "^$") == 0)
            text = "^.*$";
        char *copy = zmStrDup(text);
        rec->*kFields[i].text = copy;
        if (!copy)
            continue;
        // A pattern that does not compile keeps its text and never matches.
        rec->*kFields[i].pattern = zmRegExCompile(copy, rec->caseSensitive, err);
        if (!(rec->*kFields[i].pattern))
            zmDebugLog(&zmDbgAgent, "zmExcludeListParse(): Pattern '%s' of type '%c' ignored: %s", copy, type,
                       err);
    }
    zmStringArrayFree(fields);

    zmExcludeListLock("zmExcludeListParse");
    zmListNode *node = zmListAppend(&gExcludeList, rec);
    zmExcludeListUnlock("zmExcludeListParse");
    if (!node) {
        zmDebugLog(&zmDbgAgent, "zmExcludeListParse(): Could not allocate memory for new record.\n");
        zmExcludeRecFree(&rec);
    }
}

void zmExcludeListReset()
{
    zmExcludeListLock("zmExcludeListReset");
    while (zmListNode *node = gExcludeList.head) {
        auto *rec = static_cast<zmExcludeRec *>(node->data);
        zmListRemove(&gExcludeList, node);
        zmExcludeRecFree(&rec);
    }
    zmListInit(&gExcludeList);
    zmExcludeListUnlock("zmExcludeListReset");
}

int zmExcludeListMatch(char type, const char *object, const char *instance, const char *detail,
                       const char *newValue, const char *oldValue)
{
    const char *args[5] = {object, instance, detail, newValue, oldValue};
    int found = 0;
    zmExcludeListLock("zmExcludeListMatch");
    for (zmListNode *node = gExcludeList.head; node && !found; node = node->next) {
        const auto *rec = static_cast<const zmExcludeRec *>(node->data);
        if (rec->type != type && rec->type != 'X')
            continue;
        found = 1;
        for (size_t i = 0; i < 5 && found; i++)
            found = zmExcludeFieldMatches(rec, i, args[i]);
    }
    zmExcludeListUnlock("zmExcludeListMatch");
    return found;
}

int zmExcludeListIsEmpty()
{
    zmExcludeListLock("zmExcludeListIsEmpty");
    int empty = gExcludeList.head == nullptr;
    zmExcludeListUnlock("zmExcludeListIsEmpty");
    return empty;
}

void zmExcludeListLog(zmDebugRec **log)
{
    zmExcludeListLock("zmExcludeListLog");
    zmDebugLog(log, "Exclude Lists:\n");
    int n = 0;
    for (zmListNode *node = gExcludeList.head; node; node = node->next) {
        const auto *rec = static_cast<const zmExcludeRec *>(node->data);
        zmDebugLog(log, "  Entry %d:\n", ++n);
        zmDebugLog(log, "    Type:      %c\n", rec->type);
        for (const auto &f : kFields)
            if (rec->*f.text)
                zmDebugLog(log, f.label, rec->*f.text);
    }
    if (n == 0)
        zmDebugLog(log, "  None\n");
    zmExcludeListUnlock("zmExcludeListLog");
}
