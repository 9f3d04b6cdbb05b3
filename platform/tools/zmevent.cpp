// zmevent: registers event sources with their message catalogues, writes
// and clears events and dumps a log, for tests and for feeding the store.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "zm/platform/eventlog.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"

namespace
{

const char kUsage[] =
    "usage: zmevent source LOG SOURCE CATALOGUE\n"
    "       zmevent write [-t TIME] [-c CATEGORY] [-n COUNT] LOG SOURCE TYPE ID [STRING...]\n"
    "       zmevent clear LOG\n"
    "       zmevent dump [-b] LOG\n"
    "source  creates the log and names the source's catalogues (paths separated by ';',\n"
    "        variables such as %SystemRoot% allowed) as its EventMessageFile\n"
    "write   appends the event COUNT times (1); TYPE is error, warning, information,\n"
    "        success, failure or a number; ID is the full identifier (decimal or 0x hex);\n"
    "        TIME the generation time in epoch seconds (now)\n"
    "dump    one line per record, oldest first (-b newest first): number, time generated,\n"
    "        time written, identifier, type, category, source and the strings, TAB-separated\n"
    "        (TAB, line ends and backslashes inside escaped as \\t \\n \\r \\\\)\n"
    "The store is under $ZM_PLATFORM_ROOT/eventlog (default /var/lib/zmplatform).\n";

int fail(const std::string &what)
{
    std::cerr << "zmevent: " << what << "\n";
    return 1;
}

std::string codeText(ZmDword rc)
{
    std::string t = zmPlatErrorText(rc);
    return t.empty() ? "error " + std::to_string(rc) : t;
}

bool parseNumber(const char *s, uint32_t *out)
{
    if (!*s || *s == '-' || *s == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(s, &end, 0);
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

bool parseType(const std::string &s, uint16_t *out)
{
    static const std::pair<const char *, uint16_t> names[] = {
        {"error", ZM_EVENTLOG_ERROR_TYPE},
        {"warning", ZM_EVENTLOG_WARNING_TYPE},
        {"information", ZM_EVENTLOG_INFORMATION_TYPE},
        {"success", ZM_EVENTLOG_AUDIT_SUCCESS},
        {"failure", ZM_EVENTLOG_AUDIT_FAILURE},
    };
    for (const auto &n : names)
        if (s == n.first) {
            *out = n.second;
            return true;
        }
    uint32_t v = 0;
    if (!parseNumber(s.c_str(), &v) || v > 0xFFFF)
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

std::string escaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

int cmdSource(const std::vector<std::string> &a)
{
    if (a.size() != 3)
        return fail("source needs LOG SOURCE CATALOGUE");
    if (!zmPlatEventSourceIsPlain(a[1]) || a[1].find('\\') != std::string::npos)
        return fail("a source is a plain name");
    ZmDword rc = zmPlatCreateEventLog(a[0].c_str());
    if (rc != ZM_ERROR_SUCCESS)
        return fail(a[0] + ": " + codeText(rc));
    std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + a[0] + "\\" + a[1];
    ZmLong r = zmRegSet(key, "EventMessageFile", zmRegValueSz(a[2], ZM_REG_EXPAND_SZ));
    if (r == ZM_ERROR_SUCCESS)
        r = zmRegSet(key, "TypesSupported", zmRegValueDword(7));
    return r == ZM_ERROR_SUCCESS ? 0 : fail(key + ": " + codeText(static_cast<ZmDword>(r)));
}

int cmdWrite(std::vector<std::string> a)
{
    ZmEventLogEntry e;
    uint32_t count = 1, v = 0;
    while (!a.empty() && a[0].size() == 2 && a[0][0] == '-' && std::strchr("tcn", a[0][1])) {
        if (a.size() < 2 || !parseNumber(a[1].c_str(), &v))
            return fail(a[0] + " needs a number");
        if (a[0][1] == 't')
            e.timeGenerated = v;
        else if (a[0][1] == 'c' && v <= 0xFFFF)
            e.category = static_cast<uint16_t>(v);
        else if (a[0][1] == 'n')
            count = v;
        else
            return fail("a category is at most 65535");
        a.erase(a.begin(), a.begin() + 2);
    }
    if (a.size() < 4)
        return fail("write needs LOG SOURCE TYPE ID");
    e.source = a[1];
    if (!zmPlatEventSourceIsPlain(e.source))
        return fail("a source is one line without TAB, CR or LF");
    if (!parseType(a[2], &e.type))
        return fail("unknown type '" + a[2] + "'");
    if (!parseNumber(a[3].c_str(), &e.eventId))
        return fail("the identifier is a number: '" + a[3] + "'");
    e.strings.assign(a.begin() + 4, a.end());
    for (uint32_t i = 0; i < count; i++) {
        ZmDword rc = zmPlatReportEvent(a[0].c_str(), e);
        if (rc != ZM_ERROR_SUCCESS)
            return fail(a[0] + ": " + codeText(rc));
    }
    return 0;
}

// Opens the log or says why not.
int openLog(const std::string &name, ZmEventLogHandle *log)
{
    ZmDword rc = zmPlatOpenEventLog(nullptr, name.c_str(), log);
    return rc == ZM_ERROR_SUCCESS ? 0 : fail(name + ": " + codeText(rc));
}

int cmdClear(const std::vector<std::string> &a)
{
    if (a.size() != 1)
        return fail("clear needs LOG");
    ZmEventLogHandle log = nullptr;
    if (openLog(a[0], &log))
        return 1;
    ZmDword rc = zmPlatClearEventLog(log);
    zmPlatCloseEventLog(log);
    return rc == ZM_ERROR_SUCCESS ? 0 : fail(a[0] + ": " + codeText(rc));
}

int cmdDump(std::vector<std::string> a)
{
    ZmDword dir = ZM_EVENTLOG_FORWARDS_READ;
    if (!a.empty() && a[0] == "-b") {
        dir = ZM_EVENTLOG_BACKWARDS_READ;
        a.erase(a.begin());
    }
    if (a.size() != 1)
        return fail("dump needs LOG");
    ZmEventLogHandle log = nullptr;
    if (openLog(a[0], &log))
        return 1;
    std::vector<uint8_t> buf(64 * 1024);
    ZmDword rc = ZM_ERROR_SUCCESS;
    for (;;) {
        ZmDword got = 0, needed = 0;
        rc = zmPlatReadEventLog(log, ZM_EVENTLOG_SEQUENTIAL_READ | dir, 0, buf.data(),
                                static_cast<ZmDword>(buf.size()), &got, &needed);
        if (rc == ZM_ERROR_INSUFFICIENT_BUFFER) {
            buf.resize(needed);
            continue;
        }
        if (rc != ZM_ERROR_SUCCESS)
            break;
        for (ZmDword at = 0; at < got;) {
            ZmEventLogRecordView v;
            if (!zmPlatEventLogRecordView(buf.data() + at, got - at, &v)) {
                rc = ZM_ERROR_EVENTLOG_FILE_CORRUPT;
                break;
            }
            const ZmEventLogRecord &h = v.head;
            std::string line = std::to_string(h.recordNumber) + "\t" + std::to_string(h.timeGenerated) +
                               "\t" + std::to_string(h.timeWritten) + "\t" + std::to_string(h.eventId) +
                               "\t" + std::to_string(h.eventType) + "\t" + std::to_string(h.eventCategory) +
                               "\t" + escaped(v.source);
            for (std::string_view s : v.strings)
                line += "\t" + escaped(s);
            std::cout << line << "\n";
            at += h.length;
        }
        if (rc != ZM_ERROR_SUCCESS)
            break;
    }
    zmPlatCloseEventLog(log);
    return rc == ZM_ERROR_HANDLE_EOF ? 0 : fail(a[0] + ": " + codeText(rc));
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    if (argc < 2) {
        std::cerr << kUsage;
        return 1;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "source")
        return cmdSource(args);
    if (cmd == "write")
        return cmdWrite(args);
    if (cmd == "clear")
        return cmdClear(args);
    if (cmd == "dump")
        return cmdDump(args);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << kUsage;
    return 1;
}
