#include "agent/netcheck/extin.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_map>

#include "agent/collect/packets.h"
#include "agent/core/comrec.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/nameindex.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"

namespace
{

const char *const kAlarmSyntax =
    "Alarm Syntax: 'A <unique ID> <creation time> <onetime> <columnid> <subsystem "
    "name> <msg> <diag (optional)>'";
const char *const kClearSyntax = "Clear Syntax: 'C <unique ID> <creation time> <columnid> <subsystem name>'";
const char *const kMetaSyntax = "Meta Syntax: 'M <creation time> <columnid> <text>'";
const char *const kProfileSyntax = "Profile Syntax: 'P <creation time> <columnid> <text>'";
const char *const kTrendSyntax =
    "Trend Syntax: 'T <creation time> <columnid> <subsystem name> <avg> <min> <max> "
    "<stddev> <samples> <current>'";
const char *const kUpdateListSyntax = "UpdateList Syntax: 'z <text>'";

const char *const kBadFormat = "ERROR: INVALID FORMAT!!!";
const char *const kBadUid = "ERROR: INVALID UNIQUE ID!!! Max length of 8 characters.";
const char *const kBadCtime = "ERROR: INVALID CREATION TIME!!! Should be 'YYYYMMDDhhmmss'.";
const char *const kBadColumn = "ERROR: INVALID COLUMNID!!! Max length of 599 characters.";
const char *const kBadSubsystem = "ERROR: INVALID SUBSYSTEM NAME!!! Max length of 255 characters.";

const size_t kUidMax = 8, kStampLen = 14, kColumnMax = 599, kNameMax = 255;

std::atomic<zmExtDpWriter> g_dpWriter{nullptr};

// One piece of at most max characters, its line feed (and a carriage return
// before it) dropped; false at the end of the file.
bool readPiece(FILE *f, size_t max, std::string *out)
{
    out->clear();
    int c = 0;
    while (out->size() < max && (c = getc_unlocked(f)) != EOF) {
        out->push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (out->empty())
        return false;
    if (out->back() == '\n') {
        out->pop_back();
        if (!out->empty() && out->back() == '\r')
            out->pop_back();
    }
    return true;
}

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    zmStringArray parts = nullptr;
    int count = 0;
    if (zmTokenizeString(line.c_str(), "\t", '\\', &parts, &count, nullptr))
        for (int i = 0; i < count; ++i)
            out.emplace_back(parts[i]);
    zmStringArrayFree(parts);
    return out;
}

void logLine(const char *word, const std::string &line)
{
    if (line.size() >= ZM_EXT_IN_LOG_MAX)
        zmDebugLog(&zmDbgExt, "%s Line: <too big to display>\n", word);
    else
        zmDebugLog(&zmDbgExt, "%s Line: %s\n", word, line.c_str());
}

int reject(const char *message, const char *syntax)
{
    zmDebugLog(&zmDbgExt, "%s\n                    %s\n", message, syntax);
    return 0;
}

const std::string &extName(const zmExtClientRec *client)
{
    static const std::string none;
    return client->ext ? client->ext->name : none;
}

std::string head(const std::string &clientId)
{
    return clientId + "\n" + zmExtVarId() + "\n";
}

// Writes one point into the extension's queue under id; its time is now.
// An extension may write its texts in another code page: the server reads
// UTF-8, so each invalid sequence goes as U+FFFD.
void queue(const zmExtClientRec *client, const char *id, char type, const std::string &payload)
{
    zmExtDpWriter write = g_dpWriter.load();
    if (!write)
        write = zmLogDpForExt;
    std::string shown = zmUtf8Mend(payload);
    write(id, zmPlatNow(), type, static_cast<int>(shown.size()), shown.c_str(), extName(client).c_str());
}

void queueNew(const zmExtClientRec *client, char type, const std::string &payload)
{
    char id[ZM_DP_ID_LEN];
    zmExtDpIdMake(extName(client), type, id);
    queue(client, id, type, payload);
}

// The client-id record of a P or T line: the id after the letter, else the
// client's own; at says where each record of the list stands.
template <class T>
T *cidRecord(std::vector<T> *list, std::unordered_map<std::string, size_t> *at, const zmExtClientRec *client,
             const std::string &field0)
{
    std::string cid = field0.size() > 1 ? field0.substr(1) : client->clientId;
    return &zmFindOrAdd(*list, *at, cid, [&cid](T &r) { r.clientId = cid; });
}

bool numeric(const std::string &v)
{
    return zmIsDigits(v.c_str(), 1) != 0;
}

} // namespace

void zmExtSetDpWriter(zmExtDpWriter writer)
{
    g_dpWriter.store(writer);
}

std::string zmExtUnescape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == '\\' || n == 'n' || n == 't') {
                out += n == 'n' ? '\n' : n == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void zmExtDpIdMake(const std::string &ext, char fileLetter, char *id)
{
    char letter = (fileLetter == 'a' || fileLetter == 'H') ? 'A' : fileLetter == 'i' ? 'D' : fileLetter;
    std::string dir = zmHomePath(zmExtPath({"ext", ext, "data"})) + ZM_PATH_SEP_STR;
    for (time_t t = zmPlatNow();; ++t) {
        zmTimeText(t, id);
        if (!zmPathExists((dir + id + letter + ".dat").c_str()))
            return;
    }
}

int zmExtParseAlarm(zmExtClientRec *client, const std::string &line, int internal)
{
    zmCheckHeapAndAbort("zmExtParseAlarm Start");
    logLine("Alarm", line);
    std::vector<std::string> f = fields(line);
    if (f.size() != 7 && f.size() != 8)
        return reject(kBadFormat, kAlarmSyntax);
    if (!internal && f[1].size() > kUidMax)
        return reject(kBadUid, kAlarmSyntax);
    if (f[2].size() != kStampLen)
        return reject(kBadCtime, kAlarmSyntax);
    if (f[3].empty() || (f[3][0] != '0' && f[3][0] != '1'))
        return reject("ERROR: INVALID ONETIME!!! Should be '0' or '1'.", kAlarmSyntax);
    if (f[4].size() > kColumnMax)
        return reject(kBadColumn, kAlarmSyntax);
    if (f[5].size() > kNameMax)
        return reject(kBadSubsystem, kAlarmSyntax);
    bool oneShot = f[3][0] == '1';
    std::string alarmId = internal ? f[1] : extName(client) + f[1];
    std::string common =
        head(client->clientId) + alarmId + "\n" + f[2] + "\n" + f[2] + "\n" + f[4] + "\n" + f[5] + "\n";
    std::string alarm = common + "7" + f[6] + "\n\n";
    std::string diag = common + "a" + (f.size() == 8 ? f[7] : std::string("None")) + "\n\n";
    char id[ZM_DP_ID_LEN];
    zmExtDpIdMake(extName(client), 'A', id);
    queue(client, id, oneShot ? 'H' : 'a', alarm);
    zmDebugLogText(&zmDbgAlarm, oneShot ? "NEW ALARM (one shot):\n" : "NEW ALARM:\n");
    zmDebugLogText(&zmDbgAlarm, alarm.c_str());
    queue(client, id, 'i', diag);
    zmDebugLogText(&zmDbgAlarm, "INITIAL DIAG:\n");
    zmDebugLogText(&zmDbgAlarm, diag.c_str());
    zmCheckHeapAndAbort("zmExtParseAlarm End");
    return 1;
}

int zmExtParseClear(zmExtClientRec *client, const std::string &line, int internal)
{
    logLine("Clear", line);
    std::vector<std::string> f = fields(line);
    if (f.size() != 5)
        return reject(kBadFormat, kClearSyntax);
    if (!internal && f[1].size() > kUidMax)
        return reject(kBadUid, kClearSyntax);
    if (f[2].size() != kStampLen)
        return reject(kBadCtime, kClearSyntax);
    if (f[3].size() > kColumnMax)
        return reject(kBadColumn, kClearSyntax);
    if (f[4].size() > kNameMax)
        return reject(kBadSubsystem, kClearSyntax);
    std::string alarmId = internal ? f[1] : extName(client) + f[1];
    queueNew(client, 'c',
             head(client->clientId) + alarmId + "\n" + f[2] + "\n" + f[2] + "\n" + f[3] + "\n" + f[4] +
                 "\n\n");
    return 1;
}

namespace
{
// The checks M and P lines share; the text, unescaped, on success.
int checkValueLine(const std::vector<std::string> &f, const char *syntax, std::string *text)
{
    if (f.size() < 4)
        return reject(kBadFormat, syntax);
    if (f[1].size() != kStampLen)
        return reject(kBadCtime, syntax);
    if (f[2].size() > kColumnMax)
        return reject("ERROR: INVALID COLUMNID!!! Max length of 599 characters..", syntax);
    if (f[3].size() > kNameMax)
        return reject("ERROR: INVALID TEXT!!! Max length of 255 characters..", syntax);
    *text = zmExtUnescape(f[3]);
    return 1;
}
} // namespace

int zmExtParseMeta(zmExtClientRec *client, const std::string &line)
{
    logLine("Meta", line);
    std::vector<std::string> f = fields(line);
    std::string text;
    if (!checkValueLine(f, kMetaSyntax, &text))
        return 0;
    client->metaList.push_back({f[2], text, f[1]});
    return 1;
}

int zmExtParseProfile(zmExtClientRec *client, const std::string &line)
{
    logLine("Profile", line);
    std::vector<std::string> f = fields(line);
    std::string text;
    if (!checkValueLine(f, kProfileSyntax, &text))
        return 0;
    zmExtProfileCidRec *cid = cidRecord(&client->profileList, &client->profileAt, client, f[0]);
    zmExtProfileExtRec *ext = nullptr;
    for (zmExtProfileExtRec &e : cid->exts)
        if (e.ext == extName(client))
            ext = &e;
    if (!ext) {
        cid->exts.push_back({extName(client), {}});
        ext = &cid->exts.back();
    }
    ext->entries.push_back({f[2], text, f[1]});
    return 1;
}

int zmExtParseTrend(zmExtClientRec *client, const std::string &line)
{
    logLine("Trend", line);
    std::vector<std::string> f = fields(line);
    if (f.size() < 10)
        return reject(kBadFormat, kTrendSyntax);
    if (f[1].size() != kStampLen)
        return reject("ERROR: INVALID TIMESTAMP!!! Should be 'YYYYMMDDhhmmss'.", kTrendSyntax);
    if (f[2].size() > kNameMax)
        return reject("ERROR: INVALID COLUMNID!!! Max length of 255 characters.", kTrendSyntax);
    if (f[3].size() > kNameMax)
        return reject("ERROR: INVALID SUBSYSTEM!!! Max length of 255 characters.", kTrendSyntax);
    for (size_t i = 4; i < 10; ++i)
        if (!numeric(f[i]))
            return reject(
                "ERROR: INVALID VALUE!!! <avg> <min> <max> <stddev> <#values> <current> are numeric.",
                "Trend Syntax: 'M\\t<timestamp>\\t<c>\\t<avg>\\t<min>\\t<max>\\t<stddev>\\t<current> "
                "should be numeric.'");
    zmExtTrendCidRec *cid = cidRecord(&client->trendList, &client->trendAt, client, f[0]);
    zmExtTrendRec r;
    r.ctime = f[1];
    r.column = f[2];
    r.subsystem = f[3];
    r.avg = f[4];
    r.min = f[5];
    r.max = f[6];
    r.stddev = f[7];
    r.samples = f[8];
    r.current = f[9];
    cid->trends.push_back(std::move(r));
    return 1;
}

int zmExtParseUpdateList(zmExtClientRec *client, const std::string &line)
{
    logLine("UpdateList", line);
    // The letter alone carries no list at all: nothing the server could use.
    if (line.size() < 2)
        return reject(kBadFormat, kUpdateListSyntax);
    char now[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), now);
    std::string payload = head(client->clientId) + g_zmAgent.customerId + "\n" + now + "\n" + now + "\n" +
                          zmExtUnescape(line.substr(2)) + "\n";
    queueNew(client, 'z', payload);
    zmDebugLogText(&zmDbgExt, payload.c_str());
    return 1;
}

namespace
{

void zmExtMetaBuild(zmExtClientRec *client)
{
    if (client->metaList.empty())
        return;
    std::string payload = head(client->clientId);
    for (const zmExtMetaRec &m : client->metaList)
        payload += m.column + "\n" + m.text + "\n";
    queueNew(client, 'n', payload);
}

void zmExtTrendLog(zmExtClientRec *client)
{
    for (zmExtTrendCidRec &cid : client->trendList) {
        // One point per creation time, in the order of each time's first
        // record, its records in list order: grouped once, not by a scan
        // of the rest for every time.
        std::vector<std::vector<size_t>> groups;
        std::unordered_map<std::string, size_t> groupOf;
        for (size_t i = 0; i < cid.trends.size(); ++i) {
            if (cid.trends[i].sent)
                continue;
            auto [at, made] = groupOf.emplace(cid.trends[i].ctime, groups.size());
            if (made)
                groups.emplace_back();
            groups[at->second].push_back(i);
        }
        for (const std::vector<size_t> &group : groups) {
            const std::string &ctime = cid.trends[group.front()].ctime;
            std::string payload = head(cid.clientId) + ctime + "\n" + ctime;
            for (size_t i : group) {
                zmExtTrendRec &t = cid.trends[i];
                t.sent = 1;
                payload += "\n" + t.column + "\n" + t.subsystem + "\n1" + t.current + "\n2" + t.min + "\n3" +
                           t.max + "\n4" + t.avg + "\n5" + t.stddev + "\n0" + t.samples + "\n";
            }
            queueNew(client, 'u', payload);
        }
    }
}

void zmExtProfileLog(zmExtClientRec *client)
{
    for (const zmExtProfileCidRec &cid : client->profileList)
        for (const zmExtProfileExtRec &ext : cid.exts) {
            if (ext.entries.empty())
                continue;
            const std::string &ctime = ext.entries.back().ctime;
            std::string payload = head(cid.clientId) + ctime + "\n" + ctime + "\n" + ext.ext + "\n";
            for (const zmExtProfileRec &p : ext.entries)
                payload += p.column + "\n" + p.text + "\n";
            queueNew(client, 'k', payload);
        }
}

void zmExtMetaListDestroy(zmExtClientRec *client)
{
    client->metaList.clear();
}

void zmExtTrendListDestroy(zmExtClientRec *client)
{
    client->trendList.clear();
    client->trendAt.clear();
}

void zmExtProfileListDestroy(zmExtClientRec *client)
{
    client->profileList.clear();
    client->profileAt.clear();
}

} // namespace

void zmExtCollectedFlush(zmExtClientRec *client)
{
    zmExtMetaBuild(client);
    zmExtTrendLog(client);
    zmExtProfileLog(client);
    zmExtMetaListDestroy(client);
    zmExtTrendListDestroy(client);
    zmExtProfileListDestroy(client);
}

int zmExtInFileValid(FILE *f)
{
    const size_t kPiece = 2047;
    std::string piece;
    bool valid = readPiece(f, kPiece, &piece) && !piece.empty() && piece[0] == 'B';
    bool end = false;
    while (valid && !end && readPiece(f, kPiece, &piece))
        end = !piece.empty() && piece[0] == 'E';
    std::rewind(f);
    return valid && end;
}

int zmParseInFile(zmExtClientRec *client, FILE *f)
{
    std::string line;
    while (readPiece(f, ZM_EXT_IN_LINE_MAX, &line)) {
        zmCheckHeapAndAbort("zmParseInFile 1");
        char type = line.empty() ? '\0' : line[0];
        if (type == 'E')
            break;
        switch (type) {
        case 'A':
            zmExtParseAlarm(client, line, 0);
            break;
        case 'B':
            break;
        case 'C':
            zmExtParseClear(client, line, 0);
            break;
        case 'M':
            zmExtParseMeta(client, line);
            break;
        case 'P':
            zmExtParseProfile(client, line);
            break;
        case 'T':
            zmExtParseTrend(client, line);
            break;
        case 'z':
            zmExtParseUpdateList(client, line);
            break;
        default:
            zmDebugLogText(&zmDbgExt, "Invalid line:\n");
            zmDebugLogText(&zmDbgExt,
                           (line.size() >= ZM_EXT_IN_LOG_MAX ? "<too big to display>" : line).c_str());
            zmDebugLogNewline(&zmDbgExt);
        }
        zmCheckHeapAndAbort("zmParseInFile 2");
    }
    return 1;
}

void zmExtInFilesProcess(zmExtClientRec *client)
{
    std::string dir = zmHomePath(zmExtPath({"ext", zmExtCfgFolder(extName(client), client->clientId), "in"}));
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code sec;
        // Regular files only: a link could point the agent at any file.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0 &&
            it->symlink_status(sec).type() == std::filesystem::file_type::regular)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = dir + ZM_PATH_SEP_STR + name;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            continue;
        if (zmExtInFileValid(f))
            zmParseInFile(client, f);
        else
            zmDebugLog(&zmDbgExt, "ERROR: '%s' is not a valid 'in' file!!! Format incorrect.\n",
                       name.c_str());
        std::fclose(f);
        zmFileDelete(path.c_str());
        zmSleepSeconds(1);
    }
    if (!names.empty())
        zmExtCollectedFlush(client);
}
