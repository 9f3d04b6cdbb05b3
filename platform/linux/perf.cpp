#include "zm/platform/perf.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <utmp.h>
#include <vector>

#include "platform/linux/collect_file.h"
#include "platform/linux/proc_ids.h"
#include "zm/platform/clock.h"

namespace
{

enum class Kind {
    Uptime,
    Processes,
    FileRead,
    FileWrite,
    ContextSwitches,
    ProcessorTime,
    Pages,
    DiskIdle,
    DiskTime,
    ActiveSessions,
    InactiveSessions,
    TotalSessions
};

// What a collection has to read for a counter.
enum : unsigned {
    NEED_STAT = 1,
    NEED_UPTIME = 2,
    NEED_DISKS = 4,
    NEED_VMSTAT = 8,
    NEED_PROCS = 16,
    NEED_UTMP = 32
};

enum Object { OBJ_SYSTEM, OBJ_PROCESSOR, OBJ_MEMORY, OBJ_DISK, OBJ_SESSIONS, OBJ_COUNT };

struct ObjectDef {
    const char *name;
    bool instances;
};
const ObjectDef kObjects[OBJ_COUNT] = {
    {"System", false},      {"Processor", true},          {"Memory", false},
    {"PhysicalDisk", true}, {"Terminal Services", false},
};

struct CounterDef {
    Object object;
    const char *name;
    Kind kind;
    unsigned need;
    bool rate;    // needs two samples
    bool percent; // capped at 100 unless NOCAP100
};
const CounterDef kCounters[] = {
    {OBJ_SYSTEM, "System Up Time", Kind::Uptime, NEED_UPTIME, false, false},
    {OBJ_SYSTEM, "Processes", Kind::Processes, NEED_PROCS, false, false},
    {OBJ_SYSTEM, "File Read Bytes/sec", Kind::FileRead, NEED_DISKS, true, false},
    {OBJ_SYSTEM, "File Write Bytes/sec", Kind::FileWrite, NEED_DISKS, true, false},
    {OBJ_SYSTEM, "Context Switches/sec", Kind::ContextSwitches, NEED_STAT, true, false},
    {OBJ_PROCESSOR, "% Processor Time", Kind::ProcessorTime, NEED_STAT, true, true},
    {OBJ_MEMORY, "Pages/sec", Kind::Pages, NEED_VMSTAT, true, false},
    {OBJ_DISK, "% Idle Time", Kind::DiskIdle, NEED_DISKS, true, true},
    {OBJ_DISK, "% Disk Time", Kind::DiskTime, NEED_DISKS, true, true},
    {OBJ_SESSIONS, "Active Sessions", Kind::ActiveSessions, NEED_UTMP, false, false},
    {OBJ_SESSIONS, "Inactive Sessions", Kind::InactiveSessions, NEED_UTMP, false, false},
    {OBJ_SESSIONS, "Total Sessions", Kind::TotalSessions, NEED_UTMP, false, false},
};

struct CpuJiffies {
    uint64_t total = 0;
    uint64_t idle = 0;
};

// One reading of everything the query's counters need.
struct Sample {
    int64_t monoMs = 0;
    unsigned have = 0;              // NEED_* bits that were read
    std::map<int, CpuJiffies> cpus; // -1 is the "cpu" line of all processors
    uint64_t contextSwitches = 0;
    double uptime = 0.0;
    uint64_t sectorsRead = 0, sectorsWritten = 0, busyMs = 0, rwMs = 0;
    int disks = 0;
    uint64_t pages = 0;
    int processes = 0;
    int activeSessions = 0, inactiveSessions = 0;
};

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A line from its first field on, so that only wanted lines are split.
std::string_view fromFirstField(std::string_view line)
{
    size_t at = line.find_first_not_of(" \t");
    return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

void readStat(ZmCollectKeptFile &file, const std::string &root, Sample *s)
{
    std::string_view text;
    if (!file.read(root + "/stat", &text))
        return;
    bool haveTotal = false, haveSwitches = false;
    zmCollectEachLine(text, [&](std::string_view line) {
        // The interrupt and soft-interrupt lines run to thousands of fields
        // and say nothing here.
        std::string_view head = fromFirstField(line);
        if (!head.starts_with("cpu") && !head.starts_with("ctxt"))
            return true;
        std::string_view f[9];
        size_t count = zmCollectFieldsInto(line, f, std::size(f));
        if (count >= 5 && f[0].substr(0, 3) == "cpu") {
            int id = -1;
            if (f[0].size() > 3) {
                uint64_t n;
                if (!zmCollectNumber(f[0].substr(3), &n))
                    return true;
                id = static_cast<int>(n);
            }
            // user nice system idle iowait irq softirq steal; guest time is
            // already inside user and nice.
            uint64_t v[8] = {};
            size_t n = std::min<size_t>(8, count - 1);
            bool ok = true;
            for (size_t i = 0; i < n && ok; ++i)
                ok = zmCollectNumber(f[i + 1], &v[i]);
            if (!ok)
                return true;
            CpuJiffies j;
            for (uint64_t x : v)
                j.total += x;
            j.idle = v[3] + v[4]; // I/O wait is idle time: Windows has no such state
            s->cpus[id] = j;
            haveTotal |= id == -1;
        } else if (count >= 2 && f[0] == "ctxt") {
            haveSwitches = zmCollectNumber(f[1], &s->contextSwitches);
        }
        return true;
    });
    if (haveTotal && haveSwitches)
        s->have |= NEED_STAT;
}

void readUptime(ZmCollectKeptFile &file, const std::string &root, Sample *s)
{
    std::string_view text;
    if (!file.read(root + "/uptime", &text))
        return;
    auto f = zmCollectFields(text.substr(0, text.find('\n')));
    if (f.empty())
        return;
    std::string first(f[0]);
    char *end = nullptr;
    double v = std::strtod(first.c_str(), &end);
    if (end && *end == '\0' && v >= 0) {
        s->uptime = v;
        s->have |= NEED_UPTIME;
    }
}

// Whole disks with hardware behind them (a device link in <sys>/block/<name>):
// partitions, loop, device-mapper, RAID and RAM devices would count the same
// bytes twice or not at all. A disk's answer is kept while diskstats lists
// it: a disk keeps its kind while it is there (the kernel lists it in
// diskstats only once its device link is made, and drops it before the link
// goes), and the look costs a path walk per disk on every poll otherwise. A
// disk that comes, or comes back, is looked at anew; the folder itself is
// looked at on every read.
class DiskKinds
{
public:
    // false when <sys>/block cannot tell (no such folder).
    bool start(const std::string &sysRoot)
    {
        struct stat st;
        bool there = stat((sysRoot + "/block").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (sysRoot != root_ || !there)
            known_.clear();
        root_ = sysRoot;
        return there;
    }
    // Whether diskstats' disk (device number and name) is a whole disk.
    bool physical(std::string_view major, std::string_view minor, std::string_view name)
    {
        for (Disk &d : known_)
            if (d.name == name && d.major == major && d.minor == minor) {
                d.seen = true;
                return d.physical;
            }
        struct stat st;
        // The names of the <sys>/block listing: no folder below it, no dot file.
        bool physical = !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
                        stat((root_ + "/block/" + std::string(name) + "/device").c_str(), &st) == 0;
        known_.push_back({std::string(name), std::string(major), std::string(minor), physical, true});
        return physical;
    }
    // Forgets the disks diskstats no longer lists.
    void turn()
    {
        std::erase_if(known_, [](const Disk &d) { return !d.seen; });
        for (Disk &d : known_)
            d.seen = false;
    }

private:
    struct Disk {
        std::string name, major, minor;
        bool physical, seen;
    };
    std::string root_;
    std::vector<Disk> known_;
};

void readDisks(ZmCollectKeptFile &file, DiskKinds &kinds, const std::string &procRoot,
               const std::string &sysRoot, Sample *s)
{
    std::string_view text;
    if (!file.read(procRoot + "/diskstats", &text) || !kinds.start(sysRoot))
        return;
    zmCollectEachLine(text, [&](std::string_view line) {
        // major minor name, reads merged sectors ms, writes merged sectors ms,
        // in flight, busy ms, weighted ms
        std::string_view f[14];
        if (zmCollectFieldsInto(line, f, std::size(f)) < 14 || !kinds.physical(f[0], f[1], f[2]))
            return true;
        uint64_t v[11];
        bool ok = true;
        for (int i = 0; i < 11 && ok; ++i)
            ok = zmCollectNumber(f[3 + i], &v[i]);
        if (!ok)
            return true;
        s->sectorsRead += v[2];
        s->sectorsWritten += v[6];
        s->rwMs += v[3] + v[7];
        s->busyMs += v[9];
        s->disks++;
        return true;
    });
    kinds.turn();
    s->have |= NEED_DISKS;
}

void readVmstat(ZmCollectKeptFile &file, const std::string &root, Sample *s)
{
    std::string_view text;
    if (!file.read(root + "/vmstat", &text))
        return;
    int found = 0;
    zmCollectEachLine(text, [&](std::string_view line) {
        std::string_view f[3];
        uint64_t v;
        // Pages read to resolve hard faults plus pages written out to swap:
        // the nearest to "pages input + output" of Windows.
        std::string_view head = fromFirstField(line);
        if ((head.starts_with("pgmajfault") || head.starts_with("pswpout")) &&
            zmCollectFieldsInto(line, f, 3) == 2 && (f[0] == "pgmajfault" || f[0] == "pswpout") &&
            zmCollectNumber(f[1], &v)) {
            s->pages += v;
            found++;
        }
        return true;
    });
    if (found == 2)
        s->have |= NEED_VMSTAT;
}

// The listing goes on to the process table read that follows in a poll.
void readProcesses(const std::string &root, Sample *s)
{
    std::vector<uint32_t> pids;
    if (!zmProcListIds(root, &pids))
        return;
    s->processes = static_cast<int>(pids.size());
    s->have |= NEED_PROCS;
}

// Logins and login prompts whose process still lives (utmp keeps stale
// records of processes that died without logging out).
void readSessions(const std::string &procRoot, const std::string &utmpPath, Sample *s)
{
    std::string data;
    if (!zmCollectReadFile(utmpPath, &data)) {
        // No utmp: nobody has logged in on a terminal.
        s->have |= NEED_UTMP;
        return;
    }
    for (size_t off = 0; off + sizeof(struct utmp) <= data.size(); off += sizeof(struct utmp)) {
        struct utmp u;
        std::memcpy(&u, data.data() + off, sizeof u);
        if ((u.ut_type != USER_PROCESS && u.ut_type != LOGIN_PROCESS) || u.ut_pid <= 0)
            continue;
        struct stat st;
        if (stat((procRoot + "/" + std::to_string(u.ut_pid)).c_str(), &st) != 0)
            continue;
        if (u.ut_type == USER_PROCESS)
            s->activeSessions++;
        else
            s->inactiveSessions++;
    }
    s->have |= NEED_UTMP;
}

} // namespace

struct ZmPdhQueryRec {
    ZmPerfSource source;
    std::vector<std::unique_ptr<ZmPdhCounterRec>> counters;
    Sample prev, cur;
    // What every collection reads, kept between them.
    ZmCollectKeptFile stat{true}, uptime{true}, diskstats, vmstat;
    DiskKinds diskKinds;
    unsigned need = 0;
};

struct ZmPdhCounterRec {
    ZmPdhQueryRec *query = nullptr;
    const CounterDef *def = nullptr;
    int cpu = -1;    // Processor instance; -1 for _Total
    int samples = 0; // collections since the counter was added
    ZmPdhStatus status = ZM_PDH_CSTATUS_INVALID_DATA;
    double value = 0.0;
};

namespace
{

struct Result {
    ZmPdhStatus status;
    double value;
};

Result rate(uint64_t before, uint64_t after, double scale, int64_t ms)
{
    if (ms <= 0)
        return {ZM_PDH_CALC_NEGATIVE_DENOMINATOR, 0.0};
    if (after < before)
        return {ZM_PDH_CALC_NEGATIVE_VALUE, 0.0};
    return {ZM_PDH_CSTATUS_VALID_DATA, static_cast<double>(after - before) * scale * 1000.0 / ms};
}

// Share of the disks' time they were busy with `busy` ms, in percent.
Result diskShare(uint64_t before, uint64_t after, const Sample &a, const Sample &b)
{
    if (b.disks == 0)
        return {ZM_PDH_CSTATUS_VALID_DATA, 0.0};
    Result r = rate(before, after, 100.0 / 1000.0, b.monoMs - a.monoMs);
    r.value /= b.disks;
    return r;
}

Result compute(const ZmPdhCounterRec &c)
{
    const Sample &a = c.query->prev, &b = c.query->cur;
    unsigned need = c.def->need;
    if (!(b.have & need) || (c.def->rate && (c.samples < 2 || !(a.have & need))))
        return {ZM_PDH_CSTATUS_INVALID_DATA, 0.0};
    int64_t ms = b.monoMs - a.monoMs;
    switch (c.def->kind) {
    case Kind::Uptime:
        return {ZM_PDH_CSTATUS_VALID_DATA, b.uptime};
    case Kind::Processes:
        return {ZM_PDH_CSTATUS_VALID_DATA, static_cast<double>(b.processes)};
    case Kind::FileRead:
        return rate(a.sectorsRead, b.sectorsRead, 512.0, ms);
    case Kind::FileWrite:
        return rate(a.sectorsWritten, b.sectorsWritten, 512.0, ms);
    case Kind::ContextSwitches:
        return rate(a.contextSwitches, b.contextSwitches, 1.0, ms);
    case Kind::Pages:
        return rate(a.pages, b.pages, 1.0, ms);
    case Kind::ProcessorTime: {
        auto ia = a.cpus.find(c.cpu), ib = b.cpus.find(c.cpu);
        if (ia == a.cpus.end() || ib == b.cpus.end())
            return {ZM_PDH_CSTATUS_NO_INSTANCE, 0.0};
        if (ib->second.total <= ia->second.total)
            return {ZM_PDH_CALC_NEGATIVE_DENOMINATOR, 0.0};
        double total = static_cast<double>(ib->second.total - ia->second.total);
        // I/O wait may step back a little on Linux; never count that as busy.
        double idle =
            ib->second.idle > ia->second.idle ? static_cast<double>(ib->second.idle - ia->second.idle) : 0;
        return {ZM_PDH_CSTATUS_VALID_DATA, std::clamp((total - idle) / total * 100.0, 0.0, 100.0)};
    }
    case Kind::DiskIdle: {
        if (a.disks != b.disks)
            return {ZM_PDH_CALC_NEGATIVE_VALUE, 0.0};
        Result r = diskShare(a.busyMs, b.busyMs, a, b);
        r.value = std::max(0.0, 100.0 - r.value);
        return r;
    }
    case Kind::DiskTime:
        if (a.disks != b.disks)
            return {ZM_PDH_CALC_NEGATIVE_VALUE, 0.0};
        return diskShare(a.rwMs, b.rwMs, a, b);
    case Kind::ActiveSessions:
        return {ZM_PDH_CSTATUS_VALID_DATA, static_cast<double>(b.activeSessions)};
    case Kind::InactiveSessions:
        return {ZM_PDH_CSTATUS_VALID_DATA, static_cast<double>(b.inactiveSessions)};
    case Kind::TotalSessions:
        return {ZM_PDH_CSTATUS_VALID_DATA, static_cast<double>(b.activeSessions + b.inactiveSessions)};
    }
    return {ZM_PDH_CSTATUS_INVALID_DATA, 0.0};
}

// "\Object(Instance)\Counter" or "\Object\Counter"; false when it is not that shape.
bool splitPath(std::string_view path, std::string_view *object, std::string_view *instance, bool *hasInstance,
               std::string_view *counter)
{
    if (path.size() < 2 || path[0] != '\\')
        return false;
    path.remove_prefix(1);
    size_t slash = path.find('\\');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= path.size())
        return false;
    std::string_view head = path.substr(0, slash);
    *counter = path.substr(slash + 1);
    if (counter->find('\\') != std::string_view::npos)
        return false;
    size_t open = head.find('(');
    *hasInstance = open != std::string_view::npos;
    if (*hasInstance) {
        if (head.back() != ')' || open == 0)
            return false;
        *instance = head.substr(open + 1, head.size() - open - 2);
        *object = head.substr(0, open);
    } else {
        *object = head;
    }
    return true;
}

struct NameEntry {
    ZmDword index;
    const char *name;
};

// Objects first, then counters, at even indexes as Windows numbers them.
const std::vector<NameEntry> &nameTable()
{
    static const std::vector<NameEntry> table = [] {
        std::vector<NameEntry> t;
        ZmDword next = 2;
        for (const ObjectDef &o : kObjects) {
            t.push_back({next, o.name});
            next += 2;
        }
        for (const CounterDef &c : kCounters) {
            t.push_back({next, c.name});
            next += 2;
        }
        return t;
    }();
    return table;
}

std::string orDefault(const std::string &v, const std::string &fallback)
{
    return v.empty() ? fallback : v;
}

} // namespace

ZmPdhStatus zmPdhOpenQueryAt(const ZmPerfSource &source, ZmPdhHQuery *query)
{
    if (!query)
        return ZM_PDH_INVALID_ARGUMENT;
    auto q = std::make_unique<ZmPdhQueryRec>();
    q->source.procRoot = orDefault(source.procRoot, zmPlatProcRoot());
    q->source.sysRoot = orDefault(source.sysRoot, zmPlatSysRoot());
    q->source.utmpPath = orDefault(source.utmpPath, _PATH_UTMP);
    *query = q.release();
    return ZM_PDH_CSTATUS_VALID_DATA;
}

ZmPdhStatus zmPdhOpenQuery(const char *dataSource, uintptr_t, ZmPdhHQuery *query)
{
    if (dataSource && *dataSource)
        return ZM_PDH_INVALID_ARGUMENT;
    return zmPdhOpenQueryAt(ZmPerfSource{}, query);
}

ZmPdhStatus zmPdhAddCounter(ZmPdhHQuery query, const char *path, uintptr_t, ZmPdhHCounter *counter)
{
    if (!query)
        return ZM_PDH_INVALID_HANDLE;
    if (!path || !counter)
        return ZM_PDH_INVALID_ARGUMENT;
    std::string_view p(path);
    if (p.substr(0, 2) == "\\\\")
        return ZM_PDH_CSTATUS_NO_MACHINE;
    std::string_view object, instance, name;
    bool hasInstance = false;
    if (!splitPath(p, &object, &instance, &hasInstance, &name))
        return ZM_PDH_CSTATUS_BAD_COUNTERNAME;
    int obj = -1;
    for (int i = 0; i < OBJ_COUNT; ++i)
        if (equalsNoCase(object, kObjects[i].name))
            obj = i;
    if (obj < 0)
        return ZM_PDH_CSTATUS_NO_OBJECT;
    const CounterDef *def = nullptr;
    for (const CounterDef &c : kCounters)
        if (c.object == obj && equalsNoCase(name, c.name))
            def = &c;
    if (!def)
        return ZM_PDH_CSTATUS_NO_COUNTER;
    int cpu = -1;
    if (hasInstance != kObjects[obj].instances)
        return ZM_PDH_CSTATUS_NO_INSTANCE;
    if (hasInstance && !equalsNoCase(instance, "_Total")) {
        // Single processors by number; single disks are not offered.
        uint64_t n;
        if (obj != OBJ_PROCESSOR || !zmCollectNumber(instance, &n) || n > 4096)
            return ZM_PDH_CSTATUS_NO_INSTANCE;
        cpu = static_cast<int>(n);
    }
    auto c = std::make_unique<ZmPdhCounterRec>();
    c->query = query;
    c->def = def;
    c->cpu = cpu;
    *counter = c.get();
    query->counters.push_back(std::move(c));
    query->need |= def->need;
    return ZM_PDH_CSTATUS_VALID_DATA;
}

ZmPdhStatus zmPdhCollectQueryData(ZmPdhHQuery query)
{
    if (!query)
        return ZM_PDH_INVALID_HANDLE;
    if (query->counters.empty())
        return ZM_PDH_NO_DATA;
    const ZmPerfSource &src = query->source;
    Sample s;
    s.monoMs = zmPlatMonoMs();
    if (query->need & NEED_STAT)
        readStat(query->stat, src.procRoot, &s);
    if (query->need & NEED_UPTIME)
        readUptime(query->uptime, src.procRoot, &s);
    if (query->need & NEED_DISKS)
        readDisks(query->diskstats, query->diskKinds, src.procRoot, src.sysRoot, &s);
    if (query->need & NEED_VMSTAT)
        readVmstat(query->vmstat, src.procRoot, &s);
    if (query->need & NEED_PROCS)
        readProcesses(src.procRoot, &s);
    if (query->need & NEED_UTMP)
        readSessions(src.procRoot, src.utmpPath, &s);
    query->prev = std::move(query->cur);
    query->cur = std::move(s);
    for (auto &c : query->counters) {
        c->samples++;
        Result r = compute(*c);
        c->status = r.status;
        c->value = r.value;
    }
    return ZM_PDH_CSTATUS_VALID_DATA;
}

ZmPdhStatus zmPdhGetFormattedCounterValue(ZmPdhHCounter counter, ZmDword format, ZmDword *type,
                                          ZmPdhFmtCounterValue *value)
{
    if (!counter)
        return ZM_PDH_INVALID_HANDLE;
    ZmDword kind = format & (ZM_PDH_FMT_LONG | ZM_PDH_FMT_DOUBLE | ZM_PDH_FMT_LARGE);
    if (!value || (kind != ZM_PDH_FMT_LONG && kind != ZM_PDH_FMT_DOUBLE && kind != ZM_PDH_FMT_LARGE))
        return ZM_PDH_INVALID_ARGUMENT;
    if (type)
        *type = 0;
    *value = ZmPdhFmtCounterValue{};
    value->cStatus = counter->status;
    if (counter->status != ZM_PDH_CSTATUS_VALID_DATA)
        return ZM_PDH_INVALID_DATA;
    double v = counter->value;
    if (counter->def->percent && !(format & ZM_PDH_FMT_NOCAP100))
        v = std::min(v, 100.0);
    if (kind == ZM_PDH_FMT_DOUBLE)
        value->doubleValue = v;
    else if (kind == ZM_PDH_FMT_LONG)
        value->longValue = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    else
        value->largeValue = static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18));
    return ZM_PDH_CSTATUS_VALID_DATA;
}

ZmPdhStatus zmPdhCloseQuery(ZmPdhHQuery query)
{
    if (!query)
        return ZM_PDH_INVALID_HANDLE;
    delete query;
    return ZM_PDH_CSTATUS_VALID_DATA;
}

std::string zmPdhCounterNames()
{
    std::string out;
    for (const NameEntry &e : nameTable()) {
        out += std::to_string(e.index);
        out += '\0';
        out += e.name;
        out += '\0';
    }
    out += '\0';
    return out;
}

ZmPdhStatus zmPdhLookupPerfNameByIndex(ZmDword index, std::string *name)
{
    for (const NameEntry &e : nameTable()) {
        if (e.index == index) {
            *name = e.name;
            return ZM_PDH_CSTATUS_VALID_DATA;
        }
    }
    return ZM_PDH_INVALID_ARGUMENT;
}

std::string zmPdhStatusText(ZmPdhStatus status)
{
    switch (status) {
    case ZM_PDH_CSTATUS_VALID_DATA:
        return "The returned data is valid.";
    case ZM_PDH_CSTATUS_NO_MACHINE:
        return "Unable to connect to the specified computer, or the computer is offline.";
    case ZM_PDH_CSTATUS_NO_INSTANCE:
        return "The specified instance is not present.";
    case ZM_PDH_NO_DATA:
        return "No data to return.";
    case ZM_PDH_CALC_NEGATIVE_DENOMINATOR:
        return "A counter with a negative denominator value was detected.";
    case ZM_PDH_CALC_NEGATIVE_VALUE:
        return "A counter with a negative value was detected.";
    case ZM_PDH_CSTATUS_NO_OBJECT:
        return "The specified object is not found on the system.";
    case ZM_PDH_CSTATUS_NO_COUNTER:
        return "The specified counter could not be found.";
    case ZM_PDH_CSTATUS_INVALID_DATA:
        return "The returned data is not valid.";
    case ZM_PDH_MEMORY_ALLOCATION_FAILURE:
        return "A PDH function could not allocate enough temporary memory to complete the operation.";
    case ZM_PDH_INVALID_HANDLE:
        return "The handle is not a valid PDH object.";
    case ZM_PDH_INVALID_ARGUMENT:
        return "A required argument is missing or incorrect.";
    case ZM_PDH_CSTATUS_BAD_COUNTERNAME:
        return "Unable to parse the counter path. Check the format and syntax of the specified path.";
    case ZM_PDH_INVALID_DATA:
        return "The data is not valid.";
    }
    return "";
}
