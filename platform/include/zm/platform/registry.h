// The registry: Windows' key/value store, kept as one `.reg`-style text file
// per hive under <platform root>/registry/ (HKLM.reg, HKCU.reg, HKCR.reg,
// HKU.reg, and registry.lock for the writers).
// Offers: the handle calls as the programs make them (open or create, query,
// set, delete, enumerate, close); whole-path calls for tools and tests
// (zmRegGet, zmRegSet, zmRegDelete); a value read as text, by handle or path
// (zmRegQueryText, zmRegGetText); `.reg` import and export; the loader's
// warnings about broken hive lines; one look at the files for a run of reads
// (ZmRegReadPass); the WOW64 switch for tests.
//
// Keys and value names compare
// without case and keep their case; values are typed and byte-exact. A name
// meets the key or value of exactly its bytes first, then one that folds
// the same: a hive written under an older folding may hold two names that
// fold together now, and a load keeps both (repair.log notes each pair once).
// "CurrentControlSet" is an alias of "ControlSet001". Calls return Windows
// result codes (ZM_ERROR_SUCCESS, ZM_ERROR_FILE_NOT_FOUND, ZM_ERROR_MORE_DATA,
// ZM_ERROR_NO_MORE_ITEMS, ...). Strings are the programs' 8-bit texts.
//
// Every call sees the hive files as they are on disk (a changed file is read
// again; inside a ZmRegReadPass, as they were at its first read); every
// change is written through at once under a lock, so several processes and
// threads may write one hive without losing a write. A change that cannot be
// written returns ZM_ERROR_CANTWRITE and changes nothing; a hive file that
// exists but cannot be read gives ZM_ERROR_CANTREAD to every read of its keys
// (never "not found").
// The hive files hold secrets: they, registry.lock and repair.log are
// owner-only (0600) whatever the writer's umask, and a write narrows a hive
// it finds wider, with a line in <root>/registry/repair.log.
// A sub key that begins with a backslash is a bad path (ZM_ERROR_BAD_PATHNAME);
// a doubled or a trailing backslash separates as one does.
// Handles name a key by its path: a key deleted under an open handle gives
// ZM_ERROR_KEY_DELETED. Access masks are checked as Windows checks them
// (a handle opened with ZM_KEY_READ cannot set values).
//
// Keys Windows makes itself: a fresh root (no HKLM file yet) has the keys
// Run, RunOnce and Uninstall under SOFTWARE\Microsoft\Windows\CurrentVersion,
// in both views. What Windows builds at boot is built when HKLM is first read
// in a process (and for each procfs root): the key
// HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0 from <proc>/cpuinfo
// ("~MHz" the rated speed of sysfs cpufreq, else cpuinfo's "cpu MHz";
// "Identifier" "x86 Family %d Model %d Stepping %d"; "VendorIdentifier";
// "ProcessorNameString"), and "PagingFiles"
// of SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management
// from <proc>/swaps (one "<file> <MB> <MB>" string per swap area, as Windows
// writes a page file of fixed size). HKLM\HARDWARE is volatile: it is never
// written to the hive file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

using ZmLong = int32_t;
struct ZmRegKey;
using ZmHkey = ZmRegKey *;

// Predefined roots (never closed).
extern ZmHkey const ZM_HKEY_CLASSES_ROOT;
extern ZmHkey const ZM_HKEY_CURRENT_USER;
extern ZmHkey const ZM_HKEY_LOCAL_MACHINE;
extern ZmHkey const ZM_HKEY_USERS;

enum : ZmDword {
    ZM_REG_NONE = 0,
    ZM_REG_SZ = 1,
    ZM_REG_EXPAND_SZ = 2,
    ZM_REG_BINARY = 3,
    ZM_REG_DWORD = 4,
    ZM_REG_MULTI_SZ = 7,
};

// Access masks; only their read/write meaning and the view flags matter here.
enum : ZmDword {
    ZM_KEY_QUERY_VALUE = 0x0001,
    ZM_KEY_SET_VALUE = 0x0002,
    ZM_KEY_CREATE_SUB_KEY = 0x0004,
    ZM_KEY_ENUMERATE_SUB_KEYS = 0x0008,
    ZM_KEY_READ = 0x20019,
    ZM_KEY_WRITE = 0x20006,
    ZM_KEY_ALL_ACCESS = 0xF003F,
    ZM_KEY_WOW64_64KEY = 0x0100,
    ZM_KEY_WOW64_32KEY = 0x0200,
};

enum : ZmDword { ZM_REG_CREATED_NEW_KEY = 1, ZM_REG_OPENED_EXISTING_KEY = 2 };

// Opens an existing key (ZM_ERROR_FILE_NOT_FOUND when it is missing).
ZmLong zmRegOpenKeyEx(ZmHkey root, const char *subKey, ZmDword options, ZmDword access, ZmHkey *out);
// Opens a key, creating it and its missing parents.
ZmLong zmRegCreateKeyEx(ZmHkey root, const char *subKey, ZmDword access, ZmHkey *out, ZmDword *disposition);
ZmLong zmRegCloseKey(ZmHkey key);
// As RegQueryValueEx: data may be null to learn the size; a too small buffer
// gives ZM_ERROR_MORE_DATA with the size needed. A null or "" name is the
// key's default value.
ZmLong zmRegQueryValueEx(ZmHkey key, const char *name, ZmDword *type, uint8_t *data, ZmDword *size);
ZmLong zmRegSetValueEx(ZmHkey key, const char *name, ZmDword type, const uint8_t *data, ZmDword size);
ZmLong zmRegDeleteValue(ZmHkey key, const char *name);
// Refuses a key that still has subkeys (ZM_ERROR_ACCESS_DENIED, as Windows).
ZmLong zmRegDeleteKey(ZmHkey root, const char *subKey);
// The key and everything below it (as RegDeleteTree; "" is the key itself).
ZmLong zmRegDeleteTree(ZmHkey root, const char *subKey);
// Enumeration by index; ZM_ERROR_NO_MORE_ITEMS past the end. Lengths are in
// characters without the terminating zero, as Windows reports them.
ZmLong zmRegEnumKeyEx(ZmHkey key, ZmDword index, char *name, ZmDword *nameLen);
ZmLong zmRegEnumValue(ZmHkey key, ZmDword index, char *name, ZmDword *nameLen, ZmDword *type, uint8_t *data,
                      ZmDword *size);

// A text value: REG_SZ or REG_EXPAND_SZ data up to its first zero, the one
// reading of a value as text for every program.
//   zmRegQueryText  from an open key, into a buffer of `most` bytes (a longer
//                   value is ZM_ERROR_MORE_DATA, as the query gives it) or,
//                   without `most`, at any length
//   zmRegGetText    of KEY as zmRegGet names it, at any length
// ZM_ERROR_SUCCESS with the text in *out; else the read's error, or
// ZM_ERROR_INVALID_DATA when the value holds another type, and *out untouched.
ZmLong zmRegQueryText(ZmHkey key, const char *name, size_t most, std::string *out);
ZmLong zmRegQueryText(ZmHkey key, const char *name, std::string *out);
ZmLong zmRegGetText(const std::string &key, const std::string &name, std::string *out);

// Test switch: emulate a 32-bit process on 64-bit Windows, where
// SOFTWARE\ keys without ZM_KEY_WOW64_64KEY go to SOFTWARE\WOW6432Node\.
// Off by default: both views are the same view.
void zmRegSetWow64Emulation(bool on);

// --- whole values and files, for tools and tests ---------------------------
struct ZmRegValue {
    ZmDword type = ZM_REG_NONE;
    std::vector<uint8_t> data;
};

// KEY as "HKLM\\SOFTWARE\\..." or "HKEY_LOCAL_MACHINE\\SOFTWARE\\...".
ZmLong zmRegGet(const std::string &key, const std::string &name, ZmRegValue *out);
ZmLong zmRegSet(const std::string &key, const std::string &name, const ZmRegValue &value);
// Several values of one key (made when missing) in one write: a reader sees
// all of them or none, and a failed write changes nothing.
ZmLong zmRegSetValues(const std::string &key, const std::vector<std::pair<std::string, ZmRegValue>> &values);
// Deletes the value `name` ("" the default value), or with a null name the
// key itself (refused while it has subkeys).
ZmLong zmRegDelete(const std::string &key, const char *name);
// Builds values: text with its terminating zero; a DWORD in its 4 bytes;
// strings each with its zero and one more zero at the end.
ZmRegValue zmRegValueSz(const std::string &text, ZmDword type = ZM_REG_SZ);
ZmRegValue zmRegValueDword(ZmDword number);
ZmRegValue zmRegValueMulti(const std::vector<std::string> &strings);

// `.reg` text of a key and everything below it (all hives when key is "").
ZmLong zmRegExport(const std::string &key, std::string *text);
// Imports `.reg` text (REGEDIT4, or version 5 whose UTF-16 text becomes
// UTF-8); "[-KEY]" deletes a key tree and "name"=- a value. Lines that cannot
// be read are reported one per entry in *errors ("line N: ...") and skipped,
// the rest is imported: the result is then ZM_ERROR_INVALID_DATA (or the
// write error), ZM_ERROR_SUCCESS when every line was read and written.
ZmLong zmRegImport(const std::string &text, std::vector<std::string> *errors);

// What the loader found wrong in the hive files it has read in this process
// ("<file>: line N: ..."); the readable rest of such a file is in use, and
// before it is first rewritten its old text is kept as "<file>.bad".
std::vector<std::string> zmRegLoadWarnings();
// Forgets what this process has read, so that the next call reads the hive
// files (and the machine facts) again (tests, and tools that changed the
// files behind its back).
void zmRegFlushCache();

// One look at the hive files for a run of reads (a listing of many keys):
// while an object of it lives, the reads of its thread see each hive as its
// file was at the first read, where each call would look at the file again.
// A change is made on the file as it is then, as always, and the reads after
// it see it. What other processes write meanwhile is seen once the
// outermost pass has ended.
class ZmRegReadPass
{
public:
    ZmRegReadPass();
    ~ZmRegReadPass();
    ZmRegReadPass(const ZmRegReadPass &) = delete;
    ZmRegReadPass &operator=(const ZmRegReadPass &) = delete;
};
