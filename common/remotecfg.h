// remote.cfg, the agent's connection file: who the agent is and where it
// connects. The agent reads and rewrites it, the agent updater reads it, the
// agent manager edits it; each has always read it in its own way, and the
// agent and the manager write its keys in different orders, so the way of
// each is a parameter here; what a value means (its case, its number) is the
// caller's. In common/ since three programs share the file.
//   zmRemoteCfgReader     how a program takes the lines (the agent's, the
//                         updater's, the manager's and the agent's
//                         management registration's below)
//   zmRemoteCfgRead       the lines of a file's text, each a setting or not
//   zmRemoteCfgKept       the lines a rewrite keeps after the settings
//   zmRemoteCfgWriter     a program's key order and line end
//   zmRemoteCfgText       the file's text from the settings and kept lines
//   zmRemoteCfgValueOf    the value a key is written with
//   zmRemoteCfgChanged    the file's text with only some settings changed
//   zmRemoteCfgLock       the lock of every read-modify-write of the file
//   zmRemoteCfgBreaksLine a value that would break the line format
//   zmRemoteCfgValueFault why a value cannot be written as a setting line
// A setting line is "KK:value": a two-letter key, ':' third, the value to
// the line end; a line that begins with "//" is a comment. The keys: ID
// (client id), CN (computer name), DE (VAR id), SV and SP (server and port),
// AD (detect the server), CU (customer id), US and UP (update server and
// port, written only where they differ from SV and SP), and the updater's
// P8 and P5 (check and download intervals).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/filelock.h"
#include "common/lines.h"

struct zmDebugRec;

#define ZM_REMOTE_CFG "remote.cfg"
// The lock file beside it.
#define ZM_REMOTE_CFG_LOCK "remote.cfg.lock"
// The longest line the agent and its updater take, without its line end.
constexpr size_t ZM_REMOTE_CFG_LINE_MAX = 1022;

struct zmRemoteCfgReader {
    zmLineEnd lineEnd;
    size_t shortest;   // a shorter line is no setting
    size_t longest;    // a longer line is too long: no setting, never written again
    bool refuseBreaks; // a CR, LF or NUL left inside a line breaks it
    char escape;       // a LF after it does not end the line (0: none)
};
// The agent: every CR of a line end cut, "KK:" and a character at least,
// 1022 characters at most, a line holding CR or NUL broken.
extern const zmRemoteCfgReader zmRemoteCfgAgentReader;
// The agent updater: as the agent, but one CR cut and nothing broken (it
// hands over its text up to the first NUL).
extern const zmRemoteCfgReader zmRemoteCfgUpdaterReader;
// The agent manager: one CR cut, "KK:" with an empty value is a setting, no
// line too long, nothing broken.
extern const zmRemoteCfgReader zmRemoteCfgManagerReader;
// The agent's management registration: as the manager, but a LF after a
// backslash does not end the line.
extern const zmRemoteCfgReader zmRemoteCfgMgmtReader;

enum class zmRemoteCfgKind { Setting, None, TooLong, Broken };

struct zmRemoteCfgLine {
    zmRemoteCfgKind kind;
    int number;       // from 1
    std::string text; // without its line end
    std::string key;  // a setting's two letters
    std::string value;
};

// Every line in order; the reader tells a too long line first, then one that
// is no setting (short, no ':' third, a comment), then a broken one.
std::vector<zmRemoteCfgLine> zmRemoteCfgRead(std::string_view text, const zmRemoteCfgReader &how);

struct zmRemoteCfgWriter {
    std::array<const char *, 9> order; // the keys ID CN DE SV SP AD CU US UP
    const char *lineEnd;
};
// "ID CN DE SV SP AD CU US UP", each line ended by LF.
extern const zmRemoteCfgWriter zmRemoteCfgAgentWriter;
// "ID CN CU DE SV SP AD US UP", each line ended by CR LF.
extern const zmRemoteCfgWriter zmRemoteCfgManagerWriter;

// The lines a rewrite writes again after the settings, in order: every line
// that is not empty and no line of a key the writer writes ("KK:" with a key
// of its order, whatever follows) and, where the reader refuses them,
// neither too long nor broken.
std::vector<std::string> zmRemoteCfgKept(const std::vector<zmRemoteCfgLine> &lines,
                                         const zmRemoteCfgReader &how, const zmRemoteCfgWriter &by);

// The settings as written; US and UP only when set.
struct zmRemoteCfgValues {
    std::string id, cn, de, sv, sp, ad, cu;
    std::optional<std::string> us, up;
};

// The value a key is written with; nullptr for US or UP when unset, or a
// key of no setting.
const std::string *zmRemoteCfgValueOf(const zmRemoteCfgValues &values, std::string_view key);

// The settings in the writer's order, then the kept lines, each ended by the
// writer's line end.
std::string zmRemoteCfgText(const zmRemoteCfgValues &values, const std::vector<std::string> &kept,
                            const zmRemoteCfgWriter &by);

// A setting a writer changes: the key and its new value, or nullopt where its
// line goes.
using zmRemoteCfgChange = std::pair<std::string, std::optional<std::string>>;
// The file's text with only the given settings changed: each other key of
// the writer's order keeps the value the file gives it (the last of a
// repeated key) and stays out where the file has none; the settings go in
// the writer's order, then the kept lines, each ended by its line end.
std::string zmRemoteCfgChanged(std::string_view text, const zmRemoteCfgReader &how,
                               const zmRemoteCfgWriter &by, const std::vector<zmRemoteCfgChange> &changes);

// Held for its lifetime: the lock file ZM_REMOTE_CFG_LOCK in the folder of
// the remote.cfg at cfgPath, which the agent, its console "cfg" and the agent
// manager all take around every read-modify-write of the file, reading it
// again under it. A thread that holds it may take it again (nothing more is
// held then). held() is false when it cannot be taken (the reason goes to
// log as filelock words it).
class zmRemoteCfgLock
{
public:
    zmRemoteCfgLock(const std::string &cfgPath, zmDebugRec **log, const char *who);
    ~zmRemoteCfgLock();
    zmRemoteCfgLock(const zmRemoteCfgLock &) = delete;
    zmRemoteCfgLock &operator=(const zmRemoteCfgLock &) = delete;
    bool held() const { return held_; }

private:
    zmFileLock lock_{};
    bool outer_ = false, held_ = false;
};

// CR or LF would start a line of its own, NUL would end the file early.
bool zmRemoteCfgBreaksLine(std::string_view value);
// Break, or TooLong when "KK:" and the value are more than the agent reads:
// every writer of the file checks each value so before it writes anything.
zmLineFault zmRemoteCfgValueFault(std::string_view value);
