#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/memory.h"
#include "common/override.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

zmDebugRec *zmDbgAgent, *zmDbgData, *zmDbgPoll, *zmDbgCollection, *zmDbgProfile, *zmDbgTrend, *zmDbgAgentPing,
    *zmDbgCommunication, *zmDbgAlarm, *zmDbgUrl, *zmDbgVirtualAgent, *zmDbgIca;

zmMutex zmMutexDebug;

namespace
{

constexpr size_t kPrefixLen = 20;
constexpr int64_t kRotateMargin = 35;
const char kRotating[] = "Rotating Log...";

std::atomic<int64_t> logCap{ZM_LOG_CAP_DEFAULT};
std::atomic<int> logOff{0};
std::atomic<int> advanced{1}; // on until the first zmAdvLogApply
std::atomic<unsigned> logStyle{0};
std::atomic<int> collectLA{1}; // the collect key LA: on until a section says otherwise

std::mutex hooksLock;
std::vector<std::function<void(int)>> advHooks;

// The logs that advanced logging switches, in the order they are opened.
zmDebugRec **const kAdvancedLogs[] = {&zmDbgAgentPing,    &zmDbgPoll,  &zmDbgCollection,    &zmDbgProfile,
                                      &zmDbgTrend,        &zmDbgAlarm, &zmDbgCommunication, &zmDbgUrl,
                                      &zmDbgVirtualAgent, &zmDbgIca};

void writeRaw(zmDebugRec *r, const char *data, size_t len)
{
    if (r->fd >= 0)
        writeFileBytes(r->fd, data, len, nullptr); // a log write that fails is lost, never reported
}

// Marks the end of the full file, which the reopen moves to the backup.
void rotate(zmDebugRec **rec)
{
    std::string mark(zmDebugTimestamp(), kPrefixLen);
    mark += kRotating;
    writeRaw(*rec, mark.data(), mark.size());
    zmDebugClose(rec, 0);
    zmDebugOpen(rec, 0);
}

class DebugLock
{
public:
    DebugLock(int lock, const char *caller) : lock_(lock), caller_(caller)
    {
        if (lock_)
            zmMutexLock(&zmMutexDebug, caller_);
    }
    ~DebugLock()
    {
        if (lock_)
            zmMutexUnlock(&zmMutexDebug, caller_);
    }
    DebugLock(const DebugLock &) = delete;
    DebugLock &operator=(const DebugLock &) = delete;

private:
    int lock_;
    const char *caller_;
};

std::string vformat(const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, ap);
    return out;
}

} // namespace

void zmDebugMutexInit()
{
    zmMutexInit(&zmMutexDebug, "debug");
}

// --- settings --------------------------------------------------------------

int64_t zmMbToBytes(int mb)
{
    return static_cast<int64_t>(mb) * 1048576;
}
void zmLogSetCap(int64_t bytes)
{
    logCap = bytes;
}
void zmLogSetCapMb(int mb)
{
    if (mb > 0)
        logCap = zmMbToBytes(mb);
}
int64_t zmLogGetCap()
{
    return logCap;
}
void zmLogSetOff(int off)
{
    logOff = off ? 1 : 0;
}
int zmLogIsOff()
{
    return logOff;
}
void zmLogSetAdvanced(int on)
{
    advanced = on ? 1 : 0;
}
int zmLogIsAdvanced()
{
    return advanced;
}
void zmLogSetStyle(unsigned flags)
{
    logStyle = flags;
}
unsigned zmLogGetStyle()
{
    return logStyle;
}
void zmLogSetCollectLA(int on)
{
    collectLA = on ? 1 : 0;
}

// --- a log's life ------------------------------------------------------------

void zmDebugRecAllocate(const char *name, zmDebugRec **rec)
{
    if (logOff || !rec || *rec || !name || !*name)
        return;
    auto *r = static_cast<zmDebugRec *>(zmAllocateMemory(sizeof(zmDebugRec)));
    if (!r)
        return;
    std::string base(name, std::strcspn(name, "."));
    r->fd = -1;
    r->name = zmStrDup(name);
    r->rotatedName = zmStrDup((base + ".1").c_str());
    if (!r->name || !r->rotatedName) {
        zmFreeMemory(r->name);
        zmFreeMemory(r->rotatedName);
        zmFreeMemory(r);
        return;
    }
    *rec = r;
}

void zmDebugOpen(zmDebugRec **rec, int lock)
{
    DebugLock g(lock, "zmDebugOpen");
    if (logOff || !rec || !*rec || (*rec)->fd >= 0)
        return;
    zmDebugRec *r = *rec;
    if (!advanced && std::strcmp(r->name, "agent.dbg") != 0 && std::strcmp(r->name, "data.dbg") != 0)
        return;
    r->size = 0;
    std::string path = zmHomePath(std::string("log" ZM_PATH_SEP_STR) + r->name);
    std::string backup = zmHomePath(std::string("log" ZM_PATH_SEP_STR) + r->rotatedName);
    // A fresh home has no log folder yet; without it every entry would be lost.
    zmPlatMakeDirs(zmHomePath("log"));
    if (zmPathExists(path.c_str()))
        zmFileReplace(path.c_str(), backup.c_str());
    r->fd = openFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, nullptr);
}

void zmDebugClose(zmDebugRec **rec, int lock)
{
    DebugLock g(lock, "zmDebugClose");
    if (logOff || !rec || !*rec)
        return;
    if ((*rec)->fd >= 0)
        close((*rec)->fd);
    (*rec)->fd = -1;
    (*rec)->size = 0;
}

void zmDebugRecFree(zmDebugRec **rec)
{
    DebugLock g(1, "zmDebugClose");
    if (!rec || !*rec)
        return;
    if ((*rec)->fd >= 0)
        close((*rec)->fd);
    zmFreeMemory((*rec)->name);
    zmFreeMemory((*rec)->rotatedName);
    zmFreeAndNull(rec);
}

// --- writing -------------------------------------------------------------------

const char *zmDebugTimestamp()
{
    // Made once a second: a thread's entries within one second share it.
    thread_local char buf[24];
    thread_local time_t made = static_cast<time_t>(-1);
    time_t now = zmPlatNow();
    if (now == made && now != static_cast<time_t>(-1))
        return buf;
    tm when{};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &when) ||
        std::strftime(buf, sizeof buf, "%m-%d-%Y %H:%M:%S ", &when) != kPrefixLen) {
        std::snprintf(buf, sizeof buf, "%-20s", "no_time");
        made = static_cast<time_t>(-1);
    } else {
        made = now;
    }
    return buf;
}

void zmDebugWriteEntries(zmDebugRec **rec, std::span<const std::string_view> texts, unsigned flags,
                         const char *caller)
{
    DebugLock g(1, caller ? caller : "zmDebugLog");
    if (logOff || !rec || !*rec)
        return;
    zmDebugRec *r = *rec;
    size_t len = 0;
    for (std::string_view t : texts)
        len += t.size();
    if (len == 0)
        return;
    bool after = flags & ZM_LOG_ROTATE_AFTER;
    if (after && r->fd < 0)
        return;
    if (!after && r->fd >= 0 && r->size + static_cast<int64_t>(len) + kRotateMargin > logCap)
        rotate(rec);

    char id[32] = "";
    if (flags & ZM_LOG_THREAD_ID)
        std::snprintf(id, sizeof id, "[%lu] ", static_cast<unsigned long>(gettid()));
    const char *stamp = zmDebugTimestamp();
    thread_local std::string entries;
    entries.clear();
    for (std::string_view t : texts) {
        if (t.empty())
            continue;
        entries.append(stamp, kPrefixLen);
        entries += id;
        entries.append(t);
        if ((flags & ZM_LOG_FORCE_LF) && t.back() != '\n')
            entries += '\n';
    }
    // One write for them all, so that entries stay whole also when another
    // process appends to the same file.
    writeRaw(r, entries.data(), entries.size());
    r->size += static_cast<int64_t>(entries.size());

    if (after && r->size > logCap)
        rotate(rec);
}

void zmDebugWrite(zmDebugRec **rec, const char *text, size_t len, unsigned flags, const char *caller)
{
    if (!text)
        return;
    std::string_view one(text, len);
    zmDebugWriteEntries(rec, std::span(&one, 1), flags, caller);
}

namespace
{
void vlog(zmDebugRec **rec, unsigned flags, const char *caller, const char *format, va_list ap)
{
    // Formatting costs more than the checks: skip it for a log that writes nothing.
    if (logOff || !rec || !*rec || !format)
        return;
    std::string text = vformat(format, ap);
    zmDebugWrite(rec, text.data(), text.size(), flags, caller);
}
} // namespace

void zmDebugLogText(zmDebugRec **rec, const char *text)
{
    if (text)
        zmDebugWrite(rec, text, std::strlen(text), logStyle, "zmDebugLog");
}

void zmDebugLog(zmDebugRec **rec, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(rec, logStyle, "zmDebugLog", format, ap);
    va_end(ap);
}

void zmDebugLog2(zmDebugRec **rec, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(rec, ZM_LOG_ROTATE_AFTER, "zmDebugLog2", format, ap);
    va_end(ap);
}

void zmDebugLogNewline(zmDebugRec **rec)
{
    DebugLock g(1, "zmDebugLog");
    if (logOff || !rec || !*rec)
        return;
    writeRaw(*rec, "\n", 1);
    (*rec)->size += 1;
}

// --- advanced logging ------------------------------------------------------------

void zmAdvLogAddHook(std::function<void(int on)> hook)
{
    std::lock_guard<std::mutex> g(hooksLock);
    advHooks.push_back(std::move(hook));
}

void zmAdvLogClearHooks()
{
    std::lock_guard<std::mutex> g(hooksLock);
    advHooks.clear();
}

int zmAdvLogApply()
{
    int flag = zmOverrideAdvLog();
    int on = collectLA || flag;
    zmLogSetAdvanced(on);
    for (zmDebugRec **rec : kAdvancedLogs) {
        if (on)
            zmDebugOpen(rec, 1);
        else
            zmDebugClose(rec, 1);
    }
    std::vector<std::function<void(int)>> hooks;
    {
        std::lock_guard<std::mutex> g(hooksLock);
        hooks = advHooks;
    }
    for (auto &hook : hooks)
        hook(on);
    return flag;
}
