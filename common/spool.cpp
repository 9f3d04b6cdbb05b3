#include "common/spool.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "common/dpstamp.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/strings.h"

namespace
{

// --- ids -------------------------------------------------------------------

struct zmLogIdSeq {
    std::string lastId;
};

zmMutex gLogIdMutex;
zmLogIdSeq gSeqAlarm, gSeqMeta, gSeqStatus, gSeqStatusForVa;

bool zmStampIsValid(const char *stamp)
{
    if (!stamp || std::strlen(stamp) != 14)
        return false;
    for (int i = 0; i < 14; i++)
        if (!std::isdigit(static_cast<unsigned char>(stamp[i])))
            return false;
    return true;
}

std::string zmStampFormat(const struct tm &tmv)
{
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tmv) != 14)
        return "";
    return buf;
}

int zmLogIdNext(zmLogIdSeq &seq, time_t t, const char *stamp, char *id, const char *label)
{
    std::string next;
    if (zmStampIsValid(stamp)) {
        next = stamp;
    } else {
        struct tm tmv;
        if (localtime_r(&t, &tmv))
            next = zmStampFormat(tmv);
        if (next.size() != 14)
            next = "19700101000000";
    }
    zmMutexLock(&gLogIdMutex, label);
    if (!seq.lastId.empty() && next <= seq.lastId)
        next = zmStampNextSecond(seq.lastId);
    seq.lastId = next;
    zmMutexUnlock(&gLogIdMutex, label);
    std::memcpy(id, next.c_str(), next.size() + 1);
    return 1;
}

// --- the spool -------------------------------------------------------------

zmMutex gQueueMutex;
std::atomic<int> gCap{100};
// The cap as `maxdps` last gave it; 0 until the first reading, so that the
// first one is always logged.
std::mutex gCapOverrideLock;
int gCapFromOverride = 0;
constexpr const char *kPruneOrder = "mFTlDSA";

// A name that becomes part of a spool path (an extension's name, a DP id)
// must stay one plain component.
bool zmDpNameIsPlain(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strstr(name, ".."))
        return false;
    return !std::strpbrk(name, "/\\");
}

std::string zmDpFolderPath(const char *folder)
{
    return zmHomePath(folder ? folder : "");
}

bool zmDpReadWhole(const std::string &path, std::string &out)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Header and payload as the platform's text mode stores them: LF as CR LF.
void zmDpAppendTextMode(std::string &out, const char *data, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n')
            out += '\r';
        out += data[i];
    }
}

// A writer's failure: one line in agent.dbg, and the same text for the caller.
int zmDpFail(char *err, const char *format, ...) __attribute__((format(printf, 2, 3)));
int zmDpFail(char *err, const char *format, ...)
{
    char text[4096 + 512]; // the longest path and the words around it
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    zmDebugLogText(&zmDbgAgent, text);
    if (err)
        zmStrCopyN(err, text, ZM_ERR_LEN);
    return 0;
}

int zmDpWrite(const char *label, const std::string &folder, const char *id, time_t t, char type, char filed,
              int len, const char *payload, bool pause, char *err)
{
    // The filed type is part of the file name: letters and digits only.
    if (!zmDpNameIsPlain(id) || !std::isalnum(static_cast<unsigned char>(filed)) || len < 0 ||
        (len > 0 && !payload))
        return zmDpFail(err, "%s(): Invalid data point (id '%s', type '%c', length %d) not written.\n", label,
                        id ? id : "", type ? type : ' ', len);
    char header[64];
    std::snprintf(header, sizeof header, "%ld\n%c\n%d\n", static_cast<long>(t), type, len);

    zmDpQueueLock(label);
    zmDpQueueMakeRoom(folder.c_str());
    std::string dir = zmDpFolderPath(folder.c_str());
    std::string path = dir + ZM_PATH_SEP_STR + id + filed + ".dat";
    // A DP with the same id and filed type goes after the ones the file
    // holds. The file is rewritten whole (temporary file and rename), so a
    // reader or a crash never meets half a DP, and a write that fails leaves
    // the file as it was.
    std::string content;
    if (zmPathExists(path.c_str()) && !zmDpReadWhole(path, content)) {
        zmDpQueueUnlock(label);
        return zmDpFail(err, "%s(): Could not read data point file '%s'; data point not written.\n", label,
                        path.c_str());
    }
    zmDpAppendTextMode(content, header, std::strlen(header));
    zmDpAppendTextMode(content, payload, static_cast<size_t>(len));
    zmPlatMakeDirs(dir);
    char why[ZM_ERR_LEN] = "";
    // Sent and deleted within seconds while the link is up: the fsync would
    // cost its writer and the sender's unlink far more than it protects.
    int ok = zmFileWriteBytes(path.c_str(), content.data(), content.size(), ZM_FILE_NOSYNC, why);
    if (pause)
        zmSleepSeconds(1);
    zmDpQueueUnlock(label);
    if (!ok) {
        std::string reason = why;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        return zmDpFail(err, "%s(): Could not write data point file '%s': %s\n", label, path.c_str(),
                        reason.c_str());
    }
    return 1;
}

std::vector<std::string> zmDpListMatching(const char *folder, char type)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(zmDpFolderPath(folder).c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const size_t len = std::strlen(e->d_name);
        if (len < 5 || std::memcmp(e->d_name + len - 4, ".dat", 4) != 0)
            continue;
        if (type && e->d_name[len - 5] != type)
            continue;
        // Regular files only, a link by what it names; the listing's own
        // type saves a look at each file.
        if (e->d_type != DT_REG) {
            struct stat st = {};
            if ((e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) ||
                ::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        names.emplace_back(e->d_name, len);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void zmLogIdInit()
{
    zmMutexInit(&gLogIdMutex, "logid");
    zmMutexLock(&gLogIdMutex, "zmLogIdInit");
    gSeqAlarm = gSeqMeta = gSeqStatus = gSeqStatusForVa = zmLogIdSeq();
    zmMutexUnlock(&gLogIdMutex, "zmLogIdInit");
}

int zmLogIdAlarm(time_t t, const char *stamp, char *id)
{
    return zmLogIdNext(gSeqAlarm, t, stamp, id, "zmLogIdAlarm");
}
int zmLogIdMeta(time_t t, const char *stamp, char *id)
{
    return zmLogIdNext(gSeqMeta, t, stamp, id, "zmLogIdMeta");
}
int zmLogIdStatus(time_t t, const char *stamp, char *id)
{
    return zmLogIdNext(gSeqStatus, t, stamp, id, "zmLogIdStatus");
}
int zmLogIdStatusForVa(time_t t, const char *stamp, char *id)
{
    return zmLogIdNext(gSeqStatusForVa, t, stamp, id, "zmLogIdStatusForVa");
}

void zmDpQueueInit()
{
    zmMutexInit(&gQueueMutex, "queue");
}
ZM_MUTEX_LOCK_PAIR(gQueueMutex, zmDpQueueLock, zmDpQueueUnlock)

void zmDpQueueSetCap(int cap)
{
    gCap = std::max(cap, 1);
}
int zmDpQueueGetCap()
{
    return gCap;
}

int zmDpQueueCapFromOverride()
{
    std::lock_guard<std::mutex> lock(gCapOverrideLock);
    zmOverrideMaxDps(&gCapFromOverride);
    zmDpQueueSetCap(gCapFromOverride);
    return zmDpQueueGetCap();
}

int zmLogDp(const char *id, time_t t, char type, int len, const char *payload)
{
    return zmLogDp(id, t, type, len, payload, nullptr);
}

int zmLogDp(const char *id, time_t t, char type, int len, const char *payload, char *err)
{
    char filed = type == 'g' ? 'A' : type;
    return zmDpWrite("zmLogDp", ZM_DP_FOLDER, id, t, type, filed, len, payload, false, err);
}

int zmLogDpForExt(const char *id, time_t t, char type, int len, const char *payload, const char *extName)
{
    return zmLogDpForExt(id, t, type, len, payload, extName, nullptr);
}

int zmLogDpForExt(const char *id, time_t t, char type, int len, const char *payload, const char *extName,
                  char *err)
{
    if (!zmDpNameIsPlain(extName))
        return zmDpFail(err, "zmLogDpForExt(): Invalid extension name '%s'; data point not written.\n",
                        extName ? extName : "");
    char filed = (type == 'a' || type == 'H') ? 'A' : type == 'i' ? 'D' : type;
    std::string folder = std::string("ext") + ZM_PATH_SEP_STR + extName + ZM_PATH_SEP_STR + "data";
    return zmDpWrite("zmLogDpForExt", folder, id, t, type, filed, len, payload, true, err);
}

int zmLogDpForVa(const char *id, time_t t, char type, int len, const char *payload)
{
    return zmLogDpForVa(id, t, type, len, payload, nullptr);
}

int zmLogDpForVa(const char *id, time_t t, char type, int len, const char *payload, char *err)
{
    char filed = type == 'a' ? 'A' : type == 'i' ? 'D' : type;
    return zmDpWrite("zmLogDpForVa", ZM_DP_FOLDER_VA, id, t, type, filed, len, payload, false, err);
}

int zmDpQueueMakeRoom(const char *folder)
{
    int count = zmDpQueueCount(folder);
    for (const char *type = kPruneOrder; *type; type++) {
        if (count < zmDpQueueGetCap())
            return 1;
        zmDpQueuePruneType(folder, &count, *type);
    }
    // Only types outside the order are left: the new DP is written anyway.
    return count < zmDpQueueGetCap();
}

int zmDpQueueCount(const char *folder)
{
    return static_cast<int>(zmDpListMatching(folder, 0).size());
}

int zmDpQueuePruneType(const char *folder, int *count, char type)
{
    int need = *count - zmDpQueueGetCap() + 1;
    if (need <= 0)
        return 1;
    std::string dir = zmDpFolderPath(folder);
    int deleted = 0;
    for (const std::string &name : zmDpListMatching(folder, type)) {
        if (deleted >= need)
            break;
        // A file that stays counts on; the next one is tried instead.
        if (zmFileDelete((dir + ZM_PATH_SEP_STR + name).c_str()))
            deleted++;
    }
    *count -= deleted;
    if (deleted > 0)
        zmDebugLog(&zmDbgAgent,
                   "zmDpQueuePruneType(): Spool folder '%s' is at its cap of %d files: deleted %d of type "
                   "'%c', oldest first.\n",
                   folder, zmDpQueueGetCap(), deleted, type);
    return deleted >= need;
}

std::vector<std::string> zmDpQueueList(const char *folder)
{
    return zmDpListMatching(folder, 0);
}

int zmDpFileParse(const char *content, size_t len, std::vector<zmDpRecord> &out, char *err)
{
    // Read as the platform's text mode does: CR LF is LF.
    std::string text(len, '\0');
    char *to = text.data();
    for (size_t i = 0; i < len; i++)
        if (content[i] != '\r' || i + 1 == len || content[i + 1] != '\n')
            *to++ = content[i];
    text.resize(static_cast<size_t>(to - text.data()));
    const std::string_view all(text);

    auto fail = [&](const char *what, size_t at) {
        if (err)
            std::snprintf(err, ZM_ERR_LEN, "zmDpFileParse(): %s at byte %zu.\n", what, at);
        return 0;
    };
    auto line = [&](size_t &pos, std::string_view &value) {
        size_t lf = all.find('\n', pos);
        if (lf == std::string_view::npos)
            return false;
        value = all.substr(pos, lf - pos);
        pos = lf + 1;
        return true;
    };
    auto number = [](std::string_view s, long long &v) {
        if (s.empty() || s.size() > 19)
            return false;
        for (size_t i = (s[0] == '-') ? 1 : 0; i < s.size(); i++)
            if (!std::isdigit(static_cast<unsigned char>(s[i])))
                return false;
        if (s == "-")
            return false;
        // As strtoll reads it: 19 digits may pass the range, read as its end.
        if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc::result_out_of_range)
            v = LLONG_MAX;
        return true;
    };

    size_t pos = 0;
    while (pos < all.size()) {
        size_t start = pos;
        std::string_view timeText, typeText, lenText;
        long long t = 0, n = 0;
        if (!line(pos, timeText) || !number(timeText, t))
            return fail("Bad time line", start);
        if (!line(pos, typeText) || typeText.size() != 1)
            return fail("Bad type line", start);
        if (!line(pos, lenText) || !number(lenText, n) || n < 0)
            return fail("Bad length line", start);
        if (static_cast<unsigned long long>(n) > all.size() - pos)
            return fail("Payload cut short", start);
        out.push_back(
            {static_cast<time_t>(t), typeText[0], std::string(all.substr(pos, static_cast<size_t>(n)))});
        pos += static_cast<size_t>(n);
    }
    return 1;
}

int zmDpFileRead(const char *folder, const char *name, std::vector<zmDpRecord> &out, char *err)
{
    std::string content;
    std::string path = zmDpFolderPath(folder) + ZM_PATH_SEP_STR + (name ? name : "");
    if (!zmDpNameIsPlain(name) || !zmDpReadWhole(path, content)) {
        zmErrSet(err, "zmDpFileRead(): Could not read data point file '%s'.\n", path.c_str());
        return 0;
    }
    return zmDpFileParse(content.data(), content.size(), out, err);
}
