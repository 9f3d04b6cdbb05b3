#include "sysinfo/apps.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/memory.h"
#include "sysinfo/profilerec.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

namespace
{

int g_readFailed = 0;

// The display name and version fields of an uninstall entry hold 259
// bytes; a longer text is cut at the last whole character that fits, as the
// profile packet and the inventory carry it as UTF-8.
constexpr size_t kFieldMax = 259;
constexpr size_t kVersionFromNameMax = 511;

// A text value of the entry (SZ or EXPAND_SZ, with data), read with the
// scan's 2048-byte buffer.
bool entryText(ZmHkey key, const char *name, std::string *out)
{
    std::string text;
    if (zmRegQueryText(key, name, 2048, &text) != ZM_ERROR_SUCCESS || text.empty())
        return false;
    *out = text.substr(0, zmUtf8Fit(text, kFieldMax));
    return true;
}

std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

zmAppRec *zmAppAppend(zmList *list, const std::string &name, const std::string &version)
{
    zmAppRec *rec = zmAppRecAllocate();
    if (rec) {
        rec->name = zmStrDup(name.c_str());
        rec->version = zmStrDup(version.c_str());
    }
    if (!rec || !rec->name || !rec->version || !zmListAppend(list, rec)) {
        zmAppRecFree(&rec);
        return nullptr;
    }
    return rec;
}

zmAppRec *zmAppRecAllocate()
{
    auto *rec = static_cast<zmAppRec *>(zmAllocateMemory(sizeof(zmAppRec)));
    if (!rec)
        zmDebugLogText(&zmDbgProfile,
                       "zmAppRecAllocate(): zmAllocateMemory() failed. Unable to allocate memory "
                       "to create a app record.");
    return rec;
}

void zmAppRecFree(zmAppRec **rec)
{
    if (!rec || !*rec)
        return;
    zmFreeMemory((*rec)->name);
    zmFreeMemory((*rec)->version);
    zmFreeAndNull(rec);
}

void zmAppListFree(zmList *list)
{
    while (list->head) {
        auto *rec = static_cast<zmAppRec *>(list->head->data);
        zmAppRecFree(&rec);
        zmListRemove(list, list->head);
    }
}

zmAppRec *zmAppFind(zmList *list, const char *name, const char *version)
{
    for (zmListNode *n = list->head; n; n = n->next) {
        auto *rec = static_cast<zmAppRec *>(n->data);
        if (rec && std::strcmp(rec->name, name) == 0 && std::strcmp(rec->version, version) == 0)
            return rec;
    }
    return nullptr;
}

void zmAppRecResetFlags(zmAppRec *rec)
{
    rec->active = 0;
    rec->added = 0;
}

int zmAppsReadFailed()
{
    return g_readFailed;
}

void zmAppsReadFailedClear()
{
    g_readFailed = 0;
}

int zmVersionFromName(const char *name, char **version)
{
    std::string n = name ? name : "";
    std::string v;
    for (size_t i = 1; i < n.size(); i++) {
        if (n[i] != '.' || !isdigit(static_cast<unsigned char>(n[i - 1])) ||
            (i + 1 < n.size() && !isdigit(static_cast<unsigned char>(n[i + 1]))))
            continue;
        // The whole number before the dot: "Tool 10.2" is version 10.2.
        size_t start = i - 1;
        while (start > 0 && isdigit(static_cast<unsigned char>(n[start - 1])))
            start--;
        size_t end = n.find_first_of(" ()", i);
        v = n.substr(start, (end == std::string::npos ? n.size() : end) - start);
        v.resize(zmUtf8Fit(v, kVersionFromNameMax));
        break;
    }
    *version = zmStrDup(v.c_str());
    return 1;
}

void zmBracketsToParens(char *text)
{
    for (; text && *text; text++) {
        if (*text == '[')
            *text = '(';
        else if (*text == ']')
            *text = ')';
    }
}

int zmGetAppsWin32(zmList *list, const char *name, const char *version, int firstFill)
{
    std::string n = trimmed(name), v = trimmed(version);
    // A name of blanks alone names nothing.
    if (n.empty())
        return 1;
    if (zmAppRec *rec = zmAppFind(list, n.c_str(), v.c_str())) {
        if (!rec->prevPresent)
            rec->added = 1;
        rec->active = 1;
        rec->prevPresent = 1;
        return 1;
    }
    zmAppRec *rec = zmAppAppend(list, n, v);
    if (!rec) {
        zmDebugLogText(&zmDbgProfile,
                       "zmGetAppsWin32(): zmAppRecAllocate() failed. Unable to allocate memory "
                       "to create a app record.");
        return 0;
    }
    rec->active = 1;
    rec->prevPresent = 1;
    rec->added = firstFill ? 0 : 1;
    return 1;
}

int getAppsWin32Pass(zmProfileRec *rec, int firstFill, int view64, const zmAppsScan &scan)
{
    const ZmDword view = view64 ? ZmDword(ZM_KEY_WOW64_64KEY) : 0;
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, ZM_UNINSTALL_KEY, 0, ZM_KEY_READ | view, &key) !=
        ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgProfile, "Could not open key 'HKEY_LOCAL_MACHINE\\%s'\n", ZM_UNINSTALL_KEY);
        return 0;
    }
    int ok = 1;
    for (ZmDword index = 0;; index++) {
        char sub[260];
        ZmDword len = sizeof sub;
        ZmLong rc = zmRegEnumKeyEx(key, index, sub, &len);
        if (rc == ZM_ERROR_NO_MORE_ITEMS)
            break;
        // Windows holds no longer key name; one of this registry is passed over.
        if (rc == ZM_ERROR_MORE_DATA)
            continue;
        if (rc != ZM_ERROR_SUCCESS) {
            ok = 0;
            break;
        }
        std::string path = std::string(ZM_UNINSTALL_KEY) + sub;
        ZmHkey entry = nullptr;
        if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, path.c_str(), 0, ZM_KEY_QUERY_VALUE | view, &entry) !=
            ZM_ERROR_SUCCESS) {
            zmDebugLog(&zmDbgProfile, "Could not open key 'HKEY_LOCAL_MACHINE\\%s'\n", path.c_str());
            continue;
        }
        std::string name, version;
        bool named = entryText(entry, "DisplayName", &name);
        if (named && !entryText(entry, "DisplayVersion", &version)) {
            char *fromName = nullptr;
            zmVersionFromName(name.c_str(), &fromName);
            version = fromName ? fromName : "";
            version.resize(zmUtf8Fit(version, kFieldMax));
            zmFreeMemory(fromName);
        }
        zmRegCloseKey(entry);
        if (!named)
            continue;
        zmBracketsToParens(name.data());
        if (!zmGetAppsWin32(&rec->apps, name.c_str(), version.c_str(), firstFill)) {
            ok = 0;
            break;
        }
    }
    zmRegCloseKey(key);
    if (ok && !scan.ownName.empty())
        ok = zmGetAppsWin32(&rec->apps, scan.ownName.c_str(), scan.ownVersion.c_str(), firstFill);
    return ok;
}

int getAppsWin32(zmProfileRec *rec, int firstFill, const zmAppsScan &scan)
{
    int ok = getAppsWin32Pass(rec, firstFill, 0, scan);
    // A 32-bit process on 64-bit Windows sees the 64-bit programs in the other view.
    if (ok && scan.wow64)
        ok = getAppsWin32Pass(rec, firstFill, 1, scan);
    if (!ok)
        g_readFailed = 1;
    return ok;
}
