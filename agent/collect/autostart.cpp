#include "agent/collect/autostart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agent/collect/packets.h"
#include "agent/collect/profile.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

const char *const g_zmAutostartKeys[3] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
};

namespace
{

constexpr size_t kDataMax = 2048;
constexpr int kIdWeightMax = 255;
// Key, value name and data of a state line; none of them may hold the separator.
const char kStateSpecials[] = "|";

struct Monitor {
    std::vector<zmRegRec *> list;
    int firstCheck = 1;
    int noReport = 0;
    int writeState = 0;
};

Monitor &monitor()
{
    static Monitor m;
    return m;
}

void freeList(std::vector<zmRegRec *> &list)
{
    for (zmRegRec *&rec : list)
        zmRegRecFree(&rec);
    list.clear();
}

// A new entry with its texts; NULL when memory ran out.
zmRegRec *newEntry(const char *key, const char *name, const char *data)
{
    zmRegRec *rec = zmRegRecAllocate();
    if (!rec)
        return nullptr;
    rec->key = zmStrDup(key);
    rec->valueName = zmStrDup(name);
    rec->data = zmStrDup(data);
    if (!rec->key || !rec->valueName || !rec->data) {
        zmRegRecFree(&rec);
        return nullptr;
    }
    zmRegMakeId(rec);
    return rec;
}

// The entries of a key that could not be read stay as the check before saw them.
void keepKey(std::vector<zmRegRec *> &list, const char *keyPath)
{
    for (zmRegRec *rec : list)
        if (std::strcmp(rec->key, keyPath) == 0)
            rec->present = rec->prevPresent;
}

void scanValue(std::vector<zmRegRec *> &list, const char *keyPath, const char *name, const std::string &data)
{
    zmRegRec *rec = zmRegFind(list, keyPath, name);
    rec->present = 1;
    if (rec->prevData) {
        if (std::strcmp(rec->data, data.c_str()) != 0) {
            zmFreeMemory(rec->prevData);
            rec->prevData = rec->data;
            rec->data = zmStrDup(data.c_str());
            rec->changed = 1;
        }
    } else {
        // Just loaded or just created: this read primes the entry.
        rec->prevData = rec->data;
        rec->data = zmStrDup(data.c_str());
    }
    if (!rec->data)
        rec->data = zmStrDup("");
    if (!rec->prevPresent) {
        rec->added = 1;
        rec->changed = 0;
    }
}

} // namespace

zmRegRec *zmRegRecAllocate()
{
    auto *rec = static_cast<zmRegRec *>(zmAllocateMemory(sizeof(zmRegRec)));
    if (!rec)
        zmDebugLogText(&zmDbgProfile,
                       "zmRegRecAllocate(): zmAllocateMemory() failed. Unable to allocate memory "
                       "to create a registry record.");
    return rec;
}

void zmRegRecFree(zmRegRec **rec)
{
    if (!rec || !*rec)
        return;
    zmFreeMemory((*rec)->key);
    zmFreeMemory((*rec)->valueName);
    zmFreeMemory((*rec)->data);
    zmFreeMemory((*rec)->prevData);
    zmFreeAndNull(rec);
}

void zmRegMakeId(zmRegRec *rec)
{
    std::string full = std::string(rec->key ? rec->key : "") + "\\" + (rec->valueName ? rec->valueName : "");
    int weight = 0;
    size_t n = 0;
    for (; n < full.size() && n < sizeof rec->id - 1; n++) {
        int w = full[n] == '\\' ? 7 : full[n] == '\'' ? 2 : 1;
        if (weight + w > kIdWeightMax)
            break;
        weight += w;
    }
    std::memcpy(rec->id, full.data(), n);
    rec->id[n] = '\0';
}

zmRegRec *zmRegFind(std::vector<zmRegRec *> &list, const char *key, const char *valueName)
{
    for (zmRegRec *rec : list)
        if (std::strcmp(rec->key, key) == 0 && std::strcmp(rec->valueName, valueName) == 0)
            return rec;
    return nullptr;
}

std::string zmRegDataText(ZmDword type, const uint8_t *data, size_t size)
{
    size = std::min(size, kDataMax);
    std::string raw(reinterpret_cast<const char *>(data), size);
    switch (type) {
    case ZM_REG_SZ:
    case ZM_REG_EXPAND_SZ:
        return raw.substr(0, raw.find('\0'));
    case ZM_REG_MULTI_SZ: {
        std::string out;
        for (size_t at = 0; at < raw.size();) {
            size_t end = std::min(raw.find('\0', at), raw.size());
            if (end > at)
                out += (out.empty() ? "" : " ") + raw.substr(at, end - at);
            at = end + 1;
        }
        return out;
    }
    case ZM_REG_DWORD:
        if (size == 4)
            return std::to_string(ZmDword(data[0]) | ZmDword(data[1]) << 8 | ZmDword(data[2]) << 16 |
                                  ZmDword(data[3]) << 24);
        [[fallthrough]];
    default: {
        std::string out = "hex:";
        char byte[4];
        for (size_t i = 0; i < size; i++) {
            snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", data[i]);
            out += byte;
        }
        return out;
    }
    }
}

int zmRegScanKey(std::vector<zmRegRec *> &list, const char *keyPath)
{
    Monitor &m = monitor();
    ZmHkey key = nullptr;
    ZmLong rc = zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, keyPath, 0, ZM_KEY_READ, &key);
    // A key Windows has not made (RunOnceEx often) holds no values.
    if (rc == ZM_ERROR_FILE_NOT_FOUND)
        return 1;
    if (rc != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgProfile, "Could not open key 'HKEY_LOCAL_MACHINE\\%s'\n", keyPath);
        keepKey(list, keyPath);
        return 0;
    }
    int ok = 1;
    for (ZmDword index = 0;; index++) {
        char name[kDataMax + 1];
        ZmDword len = sizeof name, type = ZM_REG_NONE;
        rc = zmRegEnumValue(key, index, name, &len, &type, nullptr, nullptr);
        if (rc == ZM_ERROR_MORE_DATA)
            continue;
        if (rc != ZM_ERROR_SUCCESS)
            break;
        ZmDword size = 0;
        std::vector<uint8_t> data;
        rc = zmRegQueryValueEx(key, name, &type, nullptr, &size);
        if (rc == ZM_ERROR_SUCCESS) {
            data.resize(size);
            rc = zmRegQueryValueEx(key, name, &type, data.data(), &size);
        }
        zmRegRec *rec = zmRegFind(list, keyPath, name);
        if (rc != ZM_ERROR_SUCCESS) {
            // Data that cannot be read tells nothing: its entry stays as it was.
            if (rec)
                rec->present = rec->prevPresent;
            continue;
        }
        std::string text = zmRegDataText(type, data.data(), std::min<size_t>(size, data.size()));
        if (!rec) {
            rec = newEntry(keyPath, name, text.c_str());
            if (!rec) {
                zmDebugLogText(&zmDbgProfile,
                               "zmWin32Registry(): zmRegRecAllocate() failed. Unable to allocate "
                               "memory to create a registry record.");
                m.noReport = 1;
                ok = 0;
                break;
            }
            rec->present = 1;
            rec->added = 1;
            list.push_back(rec);
            continue;
        }
        scanValue(list, keyPath, name, text);
    }
    zmRegCloseKey(key);
    return ok;
}

void zmRegListMark(std::vector<zmRegRec *> &list)
{
    for (zmRegRec *rec : list) {
        rec->prevPresent = rec->present;
        rec->present = rec->changed = rec->added = rec->silenced = 0;
    }
}

int zmRegStateRead(std::vector<zmRegRec *> &list)
{
    std::string path = zmHomePath(ZM_REGISTRY_STATE);
    if (!zmPathExists(path.c_str()))
        path = zmHomePath(ZM_REGISTRY_PREV);
    if (!zmPathExists(path.c_str()))
        return 0;
    char err[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(path.c_str(), err);
    for (const std::string &line : zmStateLines(text)) {
        if (line.empty() || line.compare(0, 3, "EOF") == 0)
            continue;
        size_t bar1 = line.find('|');
        if (bar1 == std::string::npos)
            continue;
        size_t bar2 = line.find('|', bar1 + 1);
        std::string key = zmStateFieldUnescape(line.substr(0, bar1));
        std::string name = zmStateFieldUnescape(
            line.substr(bar1 + 1, bar2 == std::string::npos ? std::string::npos : bar2 - bar1 - 1));
        std::string data = bar2 == std::string::npos ? "" : zmStateFieldUnescape(line.substr(bar2 + 1));
        zmRegRec *rec = newEntry(key.c_str(), name.c_str(), data.c_str());
        if (!rec) {
            zmDebugLogText(&zmDbgAgent, "zmRegStateRead(): Out of memory.\n");
            break;
        }
        rec->present = rec->prevPresent = 1;
        list.push_back(rec);
    }
    zmFreeMemory(text);
    return 1;
}

void zmRegStateWrite(std::vector<zmRegRec *> &list)
{
    std::string text;
    for (const zmRegRec *rec : list)
        if (rec->present)
            text += zmStateFieldEscape(rec->key, kStateSpecials) + "|" +
                    zmStateFieldEscape(rec->valueName, kStateSpecials) + "|" +
                    zmStateFieldEscape(rec->data, kStateSpecials) + "\n";
    char err[ZM_ERR_LEN] = "";
    if (!zmStateFileWrite(ZM_REGISTRY_STATE, ZM_REGISTRY_PREV, text + "EOF", err))
        zmDebugLog(&zmDbgProfile, "zmRegStateWrite(): Failed to write the registry state file. Emsg: '%s'\n",
                   err);
}

void zmWin32Registry(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs)
{
    zmCheckHeapAndAbort("Start zmWin32Registry");
    Monitor &m = monitor();
    m.noReport = m.writeState = 0;
    if (m.firstCheck) {
        freeList(m.list);
        // Without a baseline nothing can be told apart: this check only makes one.
        if (!zmRegStateRead(m.list))
            m.noReport = m.writeState = 1;
        m.firstCheck = 0;
    } else {
        zmRegListMark(m.list);
    }
    for (const char *key : g_zmAutostartKeys)
        zmRegScanKey(m.list, key);

    std::string lines;
    if (!m.noReport) {
        for (zmRegRec *rec : m.list) {
            const char *line = rec->added                          ? "2"
                               : !rec->present && rec->prevPresent ? "3"
                               : rec->changed                      ? "4"
                                                                   : nullptr;
            if (!line)
                continue;
            m.writeState = 1;
            rec->silenced = 1;
            if (zmExcludeListMatch('G', rec->id, nullptr, nullptr, rec->data, rec->prevData))
                continue;
            rec->silenced = 0;
            // The registry's texts, one line each.
            lines += "G\n" + zmOneLine(rec->id) + "\n" + line;
            lines += *line == '4'
                         ? zmOneLine(rec->prevData ? rec->prevData : "") + "\n5" + zmOneLine(rec->data)
                         : zmOneLine(rec->data);
            lines += "\n\n";
        }
    }
    if (!lines.empty()) {
        time_t now = zmPlatNow();
        char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
        zmTimeText(now, stamp);
        zmLogIdAlarm(now, stamp, id);
        // A packet that could not be written leaves the state file as it was.
        if (!zmChangePktQueue(id, now, zmPacketHead(id, stamp, stamp) + lines, trendCfg, trend, procs, stamp,
                              stamp))
            return;
    }
    if (m.writeState)
        zmRegStateWrite(m.list);
    zmCheckHeapAndAbort("End zmWin32Registry");
}

void zmRegMonitorReset()
{
    Monitor &m = monitor();
    freeList(m.list);
    m.firstCheck = 1;
    m.noReport = m.writeState = 0;
}
