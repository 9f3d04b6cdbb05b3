#include "common/remotecfg.h"

#include <cstdint>
#include <map>

const zmRemoteCfgReader zmRemoteCfgAgentReader{zmLineEnd::EveryCr, 4, ZM_REMOTE_CFG_LINE_MAX, true, 0};
const zmRemoteCfgReader zmRemoteCfgUpdaterReader{zmLineEnd::OneCr, 4, ZM_REMOTE_CFG_LINE_MAX, false, 0};
const zmRemoteCfgReader zmRemoteCfgManagerReader{zmLineEnd::OneCr, 3, SIZE_MAX, false, 0};
const zmRemoteCfgReader zmRemoteCfgMgmtReader{zmLineEnd::OneCr, 3, SIZE_MAX, false, '\\'};

const zmRemoteCfgWriter zmRemoteCfgAgentWriter{{"ID", "CN", "DE", "SV", "SP", "AD", "CU", "US", "UP"}, "\n"};
const zmRemoteCfgWriter zmRemoteCfgManagerWriter{{"ID", "CN", "CU", "DE", "SV", "SP", "AD", "US", "UP"},
                                                 "\r\n"};

namespace
{
// A line "KK:" of a key the writer writes, with or without a value.
bool writtenKey(const std::string &line, const zmRemoteCfgWriter &by)
{
    if (line.size() < 3 || line[2] != ':')
        return false;
    for (const char *key : by.order) {
        if (line.compare(0, 2, key) == 0)
            return true;
    }
    return false;
}

} // namespace

std::vector<zmRemoteCfgLine> zmRemoteCfgRead(std::string_view text, const zmRemoteCfgReader &how)
{
    std::vector<zmRemoteCfgLine> lines;
    int number = 0;
    for (std::string &line : zmLines(text, how.lineEnd, how.escape)) {
        zmRemoteCfgLine l{zmRemoteCfgKind::Setting, ++number, std::move(line), "", ""};
        const std::string &t = l.text;
        if (t.size() > how.longest)
            l.kind = zmRemoteCfgKind::TooLong;
        else if (t.size() < how.shortest || t.size() < 3 || t[2] != ':' || t.compare(0, 2, "//") == 0)
            l.kind = zmRemoteCfgKind::None;
        else if (how.refuseBreaks && zmRemoteCfgBreaksLine(t))
            l.kind = zmRemoteCfgKind::Broken;
        if (l.kind == zmRemoteCfgKind::Setting) {
            l.key = t.substr(0, 2);
            l.value = t.substr(3);
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

std::vector<std::string> zmRemoteCfgKept(const std::vector<zmRemoteCfgLine> &lines,
                                         const zmRemoteCfgReader &how, const zmRemoteCfgWriter &by)
{
    std::vector<std::string> kept;
    for (const zmRemoteCfgLine &l : lines) {
        if (l.text.empty() || writtenKey(l.text, by) || l.text.size() > how.longest ||
            (how.refuseBreaks && zmRemoteCfgBreaksLine(l.text)))
            continue;
        kept.push_back(l.text);
    }
    return kept;
}

const std::string *zmRemoteCfgValueOf(const zmRemoteCfgValues &v, std::string_view key)
{
    const struct {
        const char *key;
        const std::string *value;
    } fields[] = {{"ID", &v.id},
                  {"CN", &v.cn},
                  {"DE", &v.de},
                  {"SV", &v.sv},
                  {"SP", &v.sp},
                  {"AD", &v.ad},
                  {"CU", &v.cu},
                  {"US", v.us ? &*v.us : nullptr},
                  {"UP", v.up ? &*v.up : nullptr}};
    for (const auto &f : fields) {
        if (key == f.key)
            return f.value;
    }
    return nullptr;
}

std::string zmRemoteCfgText(const zmRemoteCfgValues &values, const std::vector<std::string> &kept,
                            const zmRemoteCfgWriter &by)
{
    std::string text;
    for (const char *key : by.order) {
        if (const std::string *value = zmRemoteCfgValueOf(values, key))
            text += std::string(key) + ":" + *value + by.lineEnd;
    }
    for (const std::string &line : kept)
        text += line + by.lineEnd;
    return text;
}

std::string zmRemoteCfgChanged(std::string_view text, const zmRemoteCfgReader &how,
                               const zmRemoteCfgWriter &by, const std::vector<zmRemoteCfgChange> &changes)
{
    const std::vector<zmRemoteCfgLine> lines = zmRemoteCfgRead(text, how);
    std::map<std::string, std::string> values;
    for (const zmRemoteCfgLine &l : lines)
        if (l.kind == zmRemoteCfgKind::Setting && writtenKey(l.text, by))
            values[l.key] = l.value;
    for (const auto &[key, value] : changes) {
        if (value)
            values[key] = *value;
        else
            values.erase(key);
    }
    std::string out;
    for (const char *key : by.order) {
        auto it = values.find(key);
        if (it != values.end())
            out += std::string(key) + ":" + it->second + by.lineEnd;
    }
    for (const std::string &line : zmRemoteCfgKept(lines, how, by))
        out += line + by.lineEnd;
    return out;
}

namespace
{
// Locks this thread holds already: one use of the lock file each.
thread_local int t_lockDepth = 0;

std::string lockPathBeside(const std::string &cfgPath)
{
    size_t cut = cfgPath.find_last_of("/\\");
    return cut == std::string::npos ? ZM_REMOTE_CFG_LOCK : cfgPath.substr(0, cut + 1) + ZM_REMOTE_CFG_LOCK;
}
} // namespace

zmRemoteCfgLock::zmRemoteCfgLock(const std::string &cfgPath, zmDebugRec **log, const char *who)
{
    if (t_lockDepth > 0) {
        held_ = true;
    } else {
        zmFileLockInit(&lock_, lockPathBeside(cfgPath).c_str(), log, who);
        held_ = outer_ = zmLockFile(&lock_) == 1;
    }
    if (held_)
        t_lockDepth++;
}

zmRemoteCfgLock::~zmRemoteCfgLock()
{
    if (held_)
        t_lockDepth--;
    if (outer_)
        zmUnlockFile(&lock_);
}

bool zmRemoteCfgBreaksLine(std::string_view value)
{
    return zmLineFaultOf(value, SIZE_MAX) == zmLineFault::Break;
}

zmLineFault zmRemoteCfgValueFault(std::string_view value)
{
    return zmLineFaultOf(value, ZM_REMOTE_CFG_LINE_MAX - 3);
}
