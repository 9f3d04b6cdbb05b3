// Inside the registry layer: the in-memory tree of a hive and its `.reg`
// text form (REGEDIT4), shared by the hive files, import and export.
//   zmRegParseText   text -> list of operations, with "line N: ..." errors
//   zmRegApplyOp     one operation onto a hive tree (a text's: ZmRegTextPass)
//   zmRegFormatKey   a key and everything below it as `.reg` sections
//   zmRegSplitPath   "HKLM\A\B" -> hive and canonical parts
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zm/platform/registry.h"

enum ZmRegHive : int { ZM_HIVE_HKLM, ZM_HIVE_HKCU, ZM_HIVE_HKCR, ZM_HIVE_HKU, ZM_HIVE_COUNT };

// Long name ("HKEY_LOCAL_MACHINE") and file stem ("HKLM") of a hive.
const char *zmRegHiveName(int hive);
const char *zmRegHiveShort(int hive);
// Hive of a root name, long or short, any case; -1 when unknown.
int zmRegHiveOf(std::string_view rootName);

// Keys and value names compare without case, by Unicode simple case folding
// as Windows compares them; bytes that are not UTF-8 (an 8-bit .reg file's)
// compare as they are. Only the comparison folds: a name keeps its case.
std::string zmRegFold(std::string_view s);

struct ZmRegNodeValue {
    std::string name;
    std::string folded;
    ZmRegValue value;
    uint32_t madeBy = 0; // the text pass that made it (ZmRegTextPass), 0 for a call
};

// Names given to the look-ups are names as a caller spells them: the one of
// exactly those bytes is taken first, else the first that folds the same.
// Two names that fold together are both kept when a text spelt them apart
// (a hive written under an older folding); nothing here renames either.
struct ZmRegNode {
    std::string name;
    std::string folded;
    std::vector<ZmRegNode> subkeys;     // sorted by folded name, then by name, as Windows enumerates
    std::vector<ZmRegNodeValue> values; // in the order they were first set
    std::vector<uint32_t> byName;       // indexes of values, sorted by folded name, then by name
    uint32_t madeBy = 0;                // as ZmRegNodeValue::madeBy

    ZmRegNode *child(std::string_view name);
    const ZmRegNode *child(std::string_view name) const;
    // Finds or adds the child; *created tells which.
    ZmRegNode *childOrNew(const std::string &name, bool *created);
    bool removeChild(std::string_view name);
    ZmRegNodeValue *value(std::string_view name);
    const ZmRegNodeValue *value(std::string_view name) const;
    void setValue(const std::string &name, const ZmRegValue &value);
    bool removeValue(std::string_view name);
    const ZmRegNode *find(const std::vector<std::string> &path) const;
    ZmRegNode *find(const std::vector<std::string> &path);
};

// Splits a key path below a hive on backslashes, drops empty parts (a
// trailing backslash is common) and maps CurrentControlSet to ControlSet001.
std::vector<std::string> zmRegSplitSubKey(int hive, std::string_view subKey);
// Canonical form of parts already split (the CurrentControlSet alias).
void zmRegCanonical(int hive, std::vector<std::string> *parts);
// "HKLM\SOFTWARE\X" or "HKEY_LOCAL_MACHINE\SOFTWARE\X"; false for an unknown root.
bool zmRegSplitPath(std::string_view full, int *hive, std::vector<std::string> *parts);
// A name the text form can carry (no line ends, no NUL).
bool zmRegNameWritable(std::string_view name);

enum class ZmRegOpKind { Key, DeleteKey, SetValue, DeleteValue };

struct ZmRegOp {
    ZmRegOpKind kind = ZmRegOpKind::Key;
    int line = 0;
    int hive = 0;
    std::vector<std::string> path;
    std::string name;
    ZmRegValue value;
};

struct ZmRegParsed {
    std::vector<ZmRegOp> ops;
    std::vector<std::string> errors; // "line N: ..."
};

// Reads `.reg` text: REGEDIT4 (8-bit) or version 5 (UTF-16 file or not; its
// UTF-16 string data becomes UTF-8). Broken lines are reported and skipped.
ZmRegParsed zmRegParseText(std::string_view text);

// One text applied op by op (a hive file's load, an import). A name it
// spells meets the key or value of those bytes, or one that was there before
// it; one that folds together with a name the same text spelt otherwise
// beyond ASCII case (as the folding of A-Z alone kept them apart) is kept
// beside it, never merged, and the pair is noted once in `apart` (one line
// naming both keys' paths, or both values and their key's path).
struct ZmRegTextPass {
    explicit ZmRegTextPass(int hive);
    uint32_t id;
    int hive;
    std::vector<std::string> apart;
};
// Applies one operation; deleting what is missing is no error. Without a
// pass, names meet by folding as a call's do.
void zmRegApplyOp(ZmRegNode *root, const ZmRegOp &op, ZmRegTextPass *pass = nullptr);

// Appends the sections of `node` (at `path`, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE")
// and of everything below it. A key without values gets its header only when
// it is not the hive root, so that empty keys survive.
void zmRegFormatKey(std::string *out, const std::string &path, const ZmRegNode &node, bool isHiveRoot);
// One value line ("name"=data), wrapped as regedit wraps long hex data.
std::string zmRegFormatValue(const std::string &name, const ZmRegValue &value);
extern const char ZM_REG_TEXT_HEADER[]; // "REGEDIT4\n\n"
