#include "zm/platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "platform/linux/ownfiles.h"
#include "platform/linux/regfacts.h"
#include "platform/linux/registry_text.h"

struct ZmRegKey {
    int hive;
    std::vector<std::string> path;
    ZmDword access;
};

namespace
{

ZmRegKey g_roots[ZM_HIVE_COUNT] = {
    {ZM_HIVE_HKLM, {}, ZM_KEY_ALL_ACCESS},
    {ZM_HIVE_HKCU, {}, ZM_KEY_ALL_ACCESS},
    {ZM_HIVE_HKCR, {}, ZM_KEY_ALL_ACCESS},
    {ZM_HIVE_HKU, {}, ZM_KEY_ALL_ACCESS},
};

std::atomic<bool> g_wow64{false};

// A change callback's answer that the tree needs no write.
constexpr ZmLong kNoChange = -1;

// The thread's read pass (ZmRegReadPass): how deep, and which hives it has
// looked at, in which version of the store (a flush or another root starts
// them afresh).
struct ReadPass {
    int depth = 0;
    unsigned looked = 0;
    uint64_t store = 0;
};
thread_local ReadPass t_pass;

// The hives hold secrets (the VNC password, the desktop agent's key): the
// files of the registry folder are their owner's alone, whatever mask the
// program or tool that writes them runs under. Every program that reads them
// runs as that owner, so no group needs them.
constexpr mode_t kOwnerOnly = 0600;

// Opens (creating when missing) a file of the registry folder owner-only; a
// file of that name that an older writer left wider is narrowed. One that
// is a link or another account's is never used (*refused says so).
int openOwnerOnly(const std::string &path, int flags, mode_t *was = nullptr, std::string *refused = nullptr)
{
    std::string line;
    int fd = zmOwnFileOpen(path, flags, kOwnerOnly, &line);
    if (refused)
        *refused = line;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 07777 & ~kOwnerOnly) == 0)
        return fd;
    if (::fchmod(fd, st.st_mode & kOwnerOnly) == 0 && was)
        *was = st.st_mode & 07777;
    return fd;
}

// Generic rights as the registry maps them onto key rights.
ZmDword keyRights(ZmDword access)
{
    if (access & 0x80000000u) // GENERIC_READ
        access |= ZM_KEY_READ;
    if (access & 0x40000000u) // GENERIC_WRITE
        access |= ZM_KEY_WRITE;
    if (access & 0x20000000u) // GENERIC_EXECUTE
        access |= ZM_KEY_READ;
    if (access & 0x12000000u) // GENERIC_ALL, MAXIMUM_ALLOWED
        access |= ZM_KEY_ALL_ACCESS;
    return access;
}

struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const struct stat &st)
{
    Stamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    s.ctime = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return s;
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string *text)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

struct Hive {
    ZmRegNode root;
    bool loaded = false;
    Stamp stamp;
    // The version read last stays open, so that no later version can get its
    // inode number and pass for it.
    int fd = -1;
    // Set when the file exists but cannot be read: writing would drop it.
    bool unreadable = false;
    std::vector<std::string> warnings;
    // Text of a file that loaded with warnings; kept as "<file>.bad" before
    // the file is first rewritten without its unreadable lines.
    std::string brokenText;
    // The procfs and sysfs roots whose machine facts the tree holds (HKLM).
    std::string factsFor;

    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        *this = Hive();
    }
};

class Store
{
public:
    std::mutex mu;
    std::unordered_set<const ZmRegKey *> handles;

    Store() = default;

    // The platform root may change between calls (tests): start afresh then.
    void syncDir()
    {
        std::string d = zmPlatRoot() + "/registry";
        if (d != dir_) {
            flush();
            dir_ = std::move(d);
        }
    }

    void flush()
    {
        for (Hive &h : hives_)
            h.reset();
        factsRoots_.clear();
        ++version_;
    }

    // The hive as its file is now; for a read inside a read pass that has
    // looked at it already, as it was then.
    Hive &fresh(int h, bool forRead = true)
    {
        Hive &hv = hives_[h];
        unsigned bit = 1u << h;
        if (forRead && t_pass.depth > 0) {
            if (t_pass.store != version_) {
                t_pass.store = version_;
                t_pass.looked = 0;
            }
            if ((t_pass.looked & bit) && hv.loaded)
                return withFacts(h, hv);
            t_pass.looked |= bit;
        }
        std::string path = filePath(h);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            int err = errno;
            if (!hv.loaded || hv.stamp.exists || hv.unreadable) {
                hv.reset();
                hv.loaded = true;
                if (err != ENOENT && err != ENOTDIR)
                    hv.warnings.push_back(path + ": cannot read: " + std::strerror(err));
                else if (h == ZM_HIVE_HKLM)
                    zmRegSeedFresh(&hv.root);
            }
            return withFacts(h, hv);
        }
        if (!hv.loaded || !(stampOf(st) == hv.stamp))
            load(h, path);
        return withFacts(h, hv);
    }

    // Runs `change` on a copy of the hive under the cross-process lock and
    // writes the result through; the hive stays as it was when that fails.
    ZmLong change(int h, const std::function<ZmLong(ZmRegNode &)> &apply)
    {
        // A folder an older tool left open is narrowed first, and a lock
        // file another account made there is never waited on.
        std::string line;
        if (!zmPlatMakeDirs(dir_) || !zmOwnDirCheck(dir_, &line))
            return ZM_ERROR_CANTWRITE;
        if (!line.empty())
            zmOwnLogLine(dir_ + "/repair.log", line);
        mode_t lockWas = 0;
        int lock = openOwnerOnly(dir_ + "/registry.lock", O_RDWR, &lockWas, &line);
        if (lock < 0) {
            if (!line.empty())
                zmOwnLogLine(dir_ + "/repair.log", line);
            return ZM_ERROR_CANTWRITE;
        }
        int locked;
        while ((locked = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            ::close(lock);
            return ZM_ERROR_CANTWRITE;
        }
        if (lockWas)
            noteNarrowed("registry.lock", lockWas, lockWas & kOwnerOnly);
        Hive &hv = fresh(h, false);
        ZmLong rc = ZM_ERROR_CANTREAD;
        if (!hv.unreadable) {
            ZmRegNode next = hv.root;
            rc = apply(next);
            if (rc == kNoChange)
                rc = ZM_ERROR_SUCCESS;
            else if (rc == ZM_ERROR_SUCCESS)
                rc = commit(h, std::move(next));
        }
        ::close(lock);
        return rc;
    }

    std::vector<std::string> warnings() const
    {
        std::vector<std::string> all;
        for (const Hive &h : hives_)
            all.insert(all.end(), h.warnings.begin(), h.warnings.end());
        return all;
    }

private:
    std::string filePath(int h) const { return dir_ + "/" + zmRegHiveShort(h) + ".reg"; }

    static std::string octal(mode_t mode)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
        return text;
    }

    // A line in repair.log for a file found open wider than owner-only; the
    // file is narrowed whether or not the line can be kept.
    void noteNarrowed(const std::string &file, mode_t was, mode_t now)
    {
        zmOwnLogLine(dir_ + "/repair.log", file + ": mode " + octal(was) +
                                               " is wider than owner-only; narrowed to " + octal(now) + ".");
    }

    // The keys Windows builds at boot, put into HKLM each time it is read
    // afresh. They are read once per process and procfs root, as at a boot.
    Hive &withFacts(int h, Hive &hv)
    {
        if (h != ZM_HIVE_HKLM || hv.unreadable)
            return hv;
        std::string roots = zmPlatProcRoot() + '\n' + zmPlatSysRoot();
        if (hv.factsFor == roots)
            return hv;
        if (factsRoots_ != roots) {
            facts_ = zmRegReadMachineFacts(zmPlatProcRoot(), zmPlatSysRoot());
            factsRoots_ = roots;
        }
        zmRegApplyMachineFacts(&hv.root, facts_);
        hv.factsFor = std::move(roots);
        return hv;
    }

    // The hive's text; HKLM\HARDWARE is volatile and stays out of the file.
    static std::string hiveText(int h, ZmRegNode &root)
    {
        std::string text = ZM_REG_TEXT_HEADER;
        ZmRegNode *hw = h == ZM_HIVE_HKLM ? root.child(ZM_REG_VOLATILE_KEY) : nullptr;
        if (!hw) {
            zmRegFormatKey(&text, zmRegHiveName(h), root, true);
            return text;
        }
        // Taken out whole and put back: a node moved from in place would
        // stay behind as a key without a name.
        auto at = root.subkeys.begin() + (hw - root.subkeys.data());
        ZmRegNode keep = std::move(*at);
        root.subkeys.erase(at);
        zmRegFormatKey(&text, zmRegHiveName(h), root, true);
        bool created = false;
        *root.childOrNew(keep.name, &created) = std::move(keep);
        return text;
    }

    void load(int h, const std::string &path)
    {
        Hive &hv = hives_[h];
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        std::string text;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !readAll(fd, &text)) {
            std::string why = std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            hv.reset();
            hv.loaded = true;
            hv.unreadable = true;
            hv.warnings.push_back(path + ": cannot read: " + why);
            return;
        }
        hv.reset();
        hv.loaded = true;
        hv.fd = fd;
        hv.stamp = stampOf(st);
        ZmRegParsed parsed = zmRegParseText(text);
        for (const std::string &e : parsed.errors)
            hv.warnings.push_back(path + ": " + e);
        ZmRegTextPass pass(h);
        for (const ZmRegOp &op : parsed.ops) {
            if (op.hive != h) {
                hv.warnings.push_back(path + ": line " + std::to_string(op.line) +
                                      ": key of another hive, skipped");
                continue;
            }
            zmRegApplyOp(&hv.root, op, &pass);
        }
        if (!hv.warnings.empty())
            hv.brokenText = std::move(text);
        // Names that an older folding kept apart stay two; the file keeps both.
        for (const std::string &pair : pass.apart)
            zmOwnLogLine(dir_ + "/repair.log",
                         std::string(zmRegHiveShort(h)) + ".reg: " + pair +
                             " fold to one name; both are kept as written.",
                         true);
    }

    ZmLong commit(int h, ZmRegNode next)
    {
        Hive &hv = hives_[h];
        std::string path = filePath(h);
        std::string text = hiveText(h, next);
        if (!hv.brokenText.empty() && !saveWhole(path + ".bad", hv.brokenText))
            return ZM_ERROR_CANTWRITE;
        std::string tmp = path + ".tmp";
        int fd = openOwnerOnly(tmp, O_WRONLY | O_TRUNC);
        if (fd < 0)
            return ZM_ERROR_CANTWRITE;
        // The new version keeps what the owner narrowed, never more than owner-only.
        struct stat old;
        mode_t was = hv.fd >= 0 && ::fstat(hv.fd, &old) == 0 ? old.st_mode & 07777 : kOwnerOnly;
        mode_t mode = was & kOwnerOnly;
        if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0 ||
            ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return ZM_ERROR_CANTWRITE;
        }
        if (was != mode)
            noteNarrowed(std::string(zmRegHiveShort(h)) + ".reg", was, mode);
        // After the rename, which changes the file's ctime.
        struct stat st;
        if (::fstat(fd, &st) == 0)
            hv.stamp = stampOf(st);
        else
            hv.stamp = Stamp(); // read again next time
        if (hv.fd >= 0)
            ::close(hv.fd);
        hv.fd = fd;
        hv.root = std::move(next);
        hv.brokenText.clear();
        return ZM_ERROR_SUCCESS;
    }

    bool saveWhole(const std::string &path, const std::string &text)
    {
        std::string tmp = path + ".tmp";
        int fd = openOwnerOnly(tmp, O_WRONLY | O_TRUNC);
        if (fd < 0)
            return false;
        bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
            return true;
        ::unlink(tmp.c_str());
        return false;
    }

    std::string dir_;
    uint64_t version_ = 1;
    Hive hives_[ZM_HIVE_COUNT];
    std::string factsRoots_;
    ZmRegMachineFacts facts_;
};

// Never destroyed: handles may still be closed while the process ends.
// A fork waits until no thread is inside the store, so that a child (which
// may read its service keys before it runs a program) never finds it locked.
Store &store()
{
    static Store *s = [] {
        Store *st = new Store;
        pthread_atfork([] { store().mu.lock(); }, [] { store().mu.unlock(); }, [] { store().mu.unlock(); });
        return st;
    }();
    return *s;
}

bool isRoot(ZmHkey k)
{
    return k >= &g_roots[0] && k < &g_roots[ZM_HIVE_COUNT];
}

bool validHandle(Store &s, ZmHkey k)
{
    return k && (isRoot(k) || s.handles.count(k));
}

std::string nameOf(const char *name)
{
    return name ? std::string(name) : std::string();
}

// Path of `subKey` below `base` in the view that `access` selects; false for
// a sub key that begins with a backslash, which Windows refuses as a bad path
// (a doubled or a trailing one separates as one does).
bool fullPath(const ZmRegKey *base, const char *subKey, ZmDword access, std::vector<std::string> *out)
{
    if (subKey && subKey[0] == '\\')
        return false;
    std::vector<std::string> &parts = *out;
    parts = base->path;
    std::vector<std::string> add = zmRegSplitSubKey(base->hive, subKey ? subKey : "");
    parts.insert(parts.end(), add.begin(), add.end());
    zmRegCanonical(base->hive, &parts);
    // A 32-bit program on 64-bit Windows sees SOFTWARE\X at SOFTWARE\WOW6432Node\X;
    // a base handle below that point already carries its view.
    if (g_wow64 && !(access & ZM_KEY_WOW64_64KEY) && base->hive == ZM_HIVE_HKLM && base->path.size() < 2 &&
        parts.size() >= 2 && zmRegFold(parts[0]) == "software" && zmRegFold(parts[1]) != "wow6432node")
        parts.insert(parts.begin() + 1, "WOW6432Node");
    return true;
}

ZmLong copyOut(const ZmRegValue &v, ZmDword *type, uint8_t *data, ZmDword *size)
{
    if (data && !size)
        return ZM_ERROR_INVALID_PARAMETER;
    if (type)
        *type = v.type;
    if (!size)
        return ZM_ERROR_SUCCESS;
    ZmDword need = static_cast<ZmDword>(v.data.size());
    if (data && *size < need) {
        *size = need;
        return ZM_ERROR_MORE_DATA;
    }
    if (data && need)
        std::memcpy(data, v.data.data(), need);
    *size = need;
    return ZM_ERROR_SUCCESS;
}

// Copies a name with its zero; Windows lengths count characters without it.
ZmLong copyName(const std::string &n, char *name, ZmDword *nameLen)
{
    if (n.size() + 1 > *nameLen)
        return ZM_ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameLen = static_cast<ZmDword>(n.size());
    return ZM_ERROR_SUCCESS;
}

std::vector<std::string> parentOf(const std::vector<std::string> &path)
{
    return std::vector<std::string>(path.begin(), path.end() - 1);
}

// Removes path (not a hive root) from the tree; `whole` allows subkeys.
ZmLong removeKey(ZmRegNode &root, const ZmRegKey *base, const std::vector<std::string> &path, bool whole)
{
    ZmRegNode *n = root.find(path);
    if (!n)
        return root.find(base->path) ? ZM_ERROR_FILE_NOT_FOUND : ZM_ERROR_KEY_DELETED;
    if (!whole && !n->subkeys.empty())
        return ZM_ERROR_ACCESS_DENIED;
    root.find(parentOf(path))->removeChild(path.back());
    return ZM_ERROR_SUCCESS;
}

// Real names (with their stored case) of a path that exists.
std::string displayPath(const ZmRegNode &root, int hive, const std::vector<std::string> &path)
{
    std::string out = zmRegHiveName(hive);
    const ZmRegNode *n = &root;
    for (const std::string &p : path) {
        n = n->child(p);
        out += '\\';
        out += n->name;
    }
    return out;
}

ZmHkey newHandle(Store &s, int hive, std::vector<std::string> path, ZmDword access)
{
    ZmRegKey *k = new ZmRegKey{hive, std::move(path), keyRights(access)};
    s.handles.insert(k);
    return k;
}

// Every call on a handle: the store locked, the handle and the right the
// call needs checked, the platform root followed.
template <class F> ZmLong onKey(ZmHkey key, ZmDword right, F &&f)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    if (!validHandle(s, key))
        return ZM_ERROR_INVALID_HANDLE;
    if (right && !(key->access & right))
        return ZM_ERROR_ACCESS_DENIED;
    s.syncDir();
    return f(s);
}

// A read of the handle's key as the hive file is now.
template <class F> ZmLong readKey(ZmHkey key, ZmDword right, F &&f)
{
    return onKey(key, right, [&](Store &s) -> ZmLong {
        const Hive &hv = s.fresh(key->hive);
        if (hv.unreadable)
            return ZM_ERROR_CANTREAD;
        const ZmRegNode *n = hv.root.find(key->path);
        return n ? f(*n) : ZmLong(ZM_ERROR_KEY_DELETED);
    });
}

// A change of the handle's key, written through.
template <class F> ZmLong changeKey(ZmHkey key, ZmDword right, F &&f)
{
    return onKey(key, right, [&](Store &s) {
        return s.change(key->hive, [&](ZmRegNode &tree) -> ZmLong {
            ZmRegNode *n = tree.find(key->path);
            return n ? f(*n) : ZmLong(ZM_ERROR_KEY_DELETED);
        });
    });
}

// Calls on a full key path ("HKLM\..."), always in the plain view.
template <class F> ZmLong onPath(const std::string &key, F &&f)
{
    int hive;
    std::vector<std::string> path;
    if (!zmRegSplitPath(key, &hive, &path))
        return ZM_ERROR_BAD_PATHNAME;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.syncDir();
    return f(s, hive, path);
}

} // namespace

ZmHkey const ZM_HKEY_LOCAL_MACHINE = &g_roots[ZM_HIVE_HKLM];
ZmHkey const ZM_HKEY_CURRENT_USER = &g_roots[ZM_HIVE_HKCU];
ZmHkey const ZM_HKEY_CLASSES_ROOT = &g_roots[ZM_HIVE_HKCR];
ZmHkey const ZM_HKEY_USERS = &g_roots[ZM_HIVE_HKU];

ZmLong zmRegOpenKeyEx(ZmHkey root, const char *subKey, ZmDword, ZmDword access, ZmHkey *out)
{
    if (!out)
        return ZM_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    return onKey(root, 0, [&](Store &s) -> ZmLong {
        std::vector<std::string> path;
        if (!fullPath(root, subKey, access, &path))
            return ZM_ERROR_BAD_PATHNAME;
        // A hive file that cannot be read is no empty hive: its keys are not missing.
        const Hive &hv = s.fresh(root->hive);
        if (hv.unreadable)
            return ZM_ERROR_CANTREAD;
        const ZmRegNode &tree = hv.root;
        if (!tree.find(root->path))
            return ZM_ERROR_KEY_DELETED;
        if (!tree.find(path))
            return ZM_ERROR_FILE_NOT_FOUND;
        *out = newHandle(s, root->hive, std::move(path), access);
        return ZM_ERROR_SUCCESS;
    });
}

ZmLong zmRegCreateKeyEx(ZmHkey root, const char *subKey, ZmDword access, ZmHkey *out, ZmDword *disposition)
{
    if (!out)
        return ZM_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    return onKey(root, 0, [&](Store &s) -> ZmLong {
        std::vector<std::string> path;
        if (!fullPath(root, subKey, access, &path))
            return ZM_ERROR_BAD_PATHNAME;
        for (const std::string &p : path)
            if (!zmRegNameWritable(p))
                return ZM_ERROR_INVALID_PARAMETER;
        bool created = false;
        if (!s.fresh(root->hive).root.find(path)) {
            if (!(root->access & ZM_KEY_CREATE_SUB_KEY))
                return ZM_ERROR_ACCESS_DENIED;
            ZmLong rc = s.change(root->hive, [&](ZmRegNode &tree) -> ZmLong {
                if (!tree.find(root->path))
                    return ZM_ERROR_KEY_DELETED;
                ZmRegNode *n = &tree;
                for (const std::string &p : path)
                    n = n->childOrNew(p, &created);
                return created ? ZmLong(ZM_ERROR_SUCCESS) : kNoChange;
            });
            if (rc != ZM_ERROR_SUCCESS)
                return rc;
        }
        *out = newHandle(s, root->hive, std::move(path), access);
        if (disposition)
            *disposition = created ? ZM_REG_CREATED_NEW_KEY : ZM_REG_OPENED_EXISTING_KEY;
        return ZM_ERROR_SUCCESS;
    });
}

ZmLong zmRegCloseKey(ZmHkey key)
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    if (isRoot(key))
        return ZM_ERROR_SUCCESS;
    if (!key || !s.handles.erase(key))
        return ZM_ERROR_INVALID_HANDLE;
    delete key;
    return ZM_ERROR_SUCCESS;
}

ZmLong zmRegQueryValueEx(ZmHkey key, const char *name, ZmDword *type, uint8_t *data, ZmDword *size)
{
    return readKey(key, ZM_KEY_QUERY_VALUE, [&](const ZmRegNode &n) -> ZmLong {
        const ZmRegNodeValue *v = n.value(nameOf(name));
        return v ? copyOut(v->value, type, data, size) : ZmLong(ZM_ERROR_FILE_NOT_FOUND);
    });
}

ZmLong zmRegSetValueEx(ZmHkey key, const char *name, ZmDword type, const uint8_t *data, ZmDword size)
{
    std::string n = nameOf(name);
    if ((!data && size) || !zmRegNameWritable(n))
        return ZM_ERROR_INVALID_PARAMETER;
    ZmRegValue v;
    v.type = type;
    if (size)
        v.data.assign(data, data + size);
    return changeKey(key, ZM_KEY_SET_VALUE, [&](ZmRegNode &node) {
        node.setValue(n, v);
        return ZmLong(ZM_ERROR_SUCCESS);
    });
}

ZmLong zmRegDeleteValue(ZmHkey key, const char *name)
{
    std::string n = nameOf(name);
    return changeKey(key, ZM_KEY_SET_VALUE, [&](ZmRegNode &node) -> ZmLong {
        return node.removeValue(n) ? ZM_ERROR_SUCCESS : ZM_ERROR_FILE_NOT_FOUND;
    });
}

static ZmLong deleteKey(ZmHkey root, const char *subKey, bool whole)
{
    return onKey(root, 0, [&](Store &s) -> ZmLong {
        std::vector<std::string> path;
        if (!fullPath(root, subKey, 0, &path))
            return ZM_ERROR_BAD_PATHNAME;
        bool self = path.size() == root->path.size();
        if (path.empty() || (whole && self && isRoot(root)))
            return ZM_ERROR_ACCESS_DENIED;
        return s.change(root->hive, [&](ZmRegNode &tree) -> ZmLong {
            if (!whole || !self)
                return removeKey(tree, root, path, whole);
            // RegDeleteTree without a subkey empties the key and keeps it.
            ZmRegNode *n = tree.find(path);
            if (!n)
                return ZM_ERROR_KEY_DELETED;
            *n = ZmRegNode{n->name, n->folded, {}, {}, {}};
            return ZM_ERROR_SUCCESS;
        });
    });
}

ZmLong zmRegDeleteKey(ZmHkey root, const char *subKey)
{
    return deleteKey(root, subKey, false);
}
ZmLong zmRegDeleteTree(ZmHkey root, const char *subKey)
{
    return deleteKey(root, subKey, true);
}

ZmLong zmRegEnumKeyEx(ZmHkey key, ZmDword index, char *name, ZmDword *nameLen)
{
    if (!name || !nameLen)
        return ZM_ERROR_INVALID_PARAMETER;
    return readKey(key, ZM_KEY_ENUMERATE_SUB_KEYS, [&](const ZmRegNode &n) -> ZmLong {
        if (index >= n.subkeys.size())
            return ZM_ERROR_NO_MORE_ITEMS;
        return copyName(n.subkeys[index].name, name, nameLen);
    });
}

ZmLong zmRegEnumValue(ZmHkey key, ZmDword index, char *name, ZmDword *nameLen, ZmDword *type, uint8_t *data,
                      ZmDword *size)
{
    if (!name || !nameLen)
        return ZM_ERROR_INVALID_PARAMETER;
    return readKey(key, ZM_KEY_QUERY_VALUE, [&](const ZmRegNode &n) -> ZmLong {
        if (index >= n.values.size())
            return ZM_ERROR_NO_MORE_ITEMS;
        const ZmRegNodeValue &v = n.values[index];
        ZmLong rc = copyName(v.name, name, nameLen);
        return rc != ZM_ERROR_SUCCESS ? rc : copyOut(v.value, type, data, size);
    });
}

void zmRegSetWow64Emulation(bool on)
{
    g_wow64 = on;
}

ZmLong zmRegGet(const std::string &key, const std::string &name, ZmRegValue *out)
{
    return onPath(key, [&](Store &s, int hive, const std::vector<std::string> &path) -> ZmLong {
        const Hive &hv = s.fresh(hive);
        if (hv.unreadable)
            return ZM_ERROR_CANTREAD;
        const ZmRegNode *n = hv.root.find(path);
        const ZmRegNodeValue *v = n ? n->value(name) : nullptr;
        if (!v)
            return ZM_ERROR_FILE_NOT_FOUND;
        *out = v->value;
        return ZM_ERROR_SUCCESS;
    });
}

ZmLong zmRegSet(const std::string &key, const std::string &name, const ZmRegValue &value)
{
    return zmRegSetValues(key, {{name, value}});
}

ZmLong zmRegSetValues(const std::string &key, const std::vector<std::pair<std::string, ZmRegValue>> &values)
{
    return onPath(key, [&](Store &s, int hive, const std::vector<std::string> &path) -> ZmLong {
        if (!std::all_of(path.begin(), path.end(), zmRegNameWritable))
            return ZM_ERROR_INVALID_PARAMETER;
        for (const auto &nv : values)
            if (!zmRegNameWritable(nv.first))
                return ZM_ERROR_INVALID_PARAMETER;
        return s.change(hive, [&](ZmRegNode &tree) {
            for (const auto &nv : values) {
                ZmRegOp op;
                op.kind = ZmRegOpKind::SetValue;
                op.path = path;
                op.name = nv.first;
                op.value = nv.second;
                zmRegApplyOp(&tree, op);
            }
            return ZmLong(ZM_ERROR_SUCCESS);
        });
    });
}

ZmLong zmRegDelete(const std::string &key, const char *name)
{
    return onPath(key, [&](Store &s, int hive, const std::vector<std::string> &path) -> ZmLong {
        if (!name && path.empty())
            return ZM_ERROR_ACCESS_DENIED;
        std::string valueName = nameOf(name);
        return s.change(hive, [&](ZmRegNode &tree) -> ZmLong {
            if (!name)
                return removeKey(tree, &g_roots[hive], path, false);
            ZmRegNode *n = tree.find(path);
            return n && n->removeValue(valueName) ? ZM_ERROR_SUCCESS : ZM_ERROR_FILE_NOT_FOUND;
        });
    });
}

ZmRegValue zmRegValueSz(const std::string &text, ZmDword type)
{
    ZmRegValue v;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

ZmRegValue zmRegValueDword(ZmDword number)
{
    ZmRegValue v;
    v.type = ZM_REG_DWORD;
    for (int i = 0; i < 4; i++)
        v.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
    return v;
}

ZmRegValue zmRegValueMulti(const std::vector<std::string> &strings)
{
    ZmRegValue v;
    v.type = ZM_REG_MULTI_SZ;
    for (const std::string &str : strings) {
        v.data.insert(v.data.end(), str.begin(), str.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    if (strings.empty())
        v.data.push_back(0);
    return v;
}

ZmLong zmRegExport(const std::string &key, std::string *text)
{
    *text = ZM_REG_TEXT_HEADER;
    if (key.empty()) {
        Store &s = store();
        std::lock_guard<std::mutex> g(s.mu);
        s.syncDir();
        for (int h = 0; h < ZM_HIVE_COUNT; h++)
            zmRegFormatKey(text, zmRegHiveName(h), s.fresh(h).root, true);
        return ZM_ERROR_SUCCESS;
    }
    return onPath(key, [&](Store &s, int hive, const std::vector<std::string> &path) -> ZmLong {
        const ZmRegNode &tree = s.fresh(hive).root;
        const ZmRegNode *n = tree.find(path);
        if (!n)
            return ZM_ERROR_FILE_NOT_FOUND;
        zmRegFormatKey(text, displayPath(tree, hive, path), *n, path.empty());
        return ZM_ERROR_SUCCESS;
    });
}

ZmLong zmRegImport(const std::string &text, std::vector<std::string> *errors)
{
    ZmRegParsed parsed = zmRegParseText(text);
    if (errors)
        *errors = parsed.errors;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.syncDir();
    ZmLong result = parsed.errors.empty() ? ZM_ERROR_SUCCESS : ZM_ERROR_INVALID_DATA;
    for (int h = 0; h < ZM_HIVE_COUNT; h++) {
        bool any = false;
        for (const ZmRegOp &op : parsed.ops)
            any = any || op.hive == h;
        if (!any)
            continue;
        ZmLong rc = s.change(h, [&](ZmRegNode &tree) -> ZmLong {
            ZmRegTextPass pass(h);
            for (const ZmRegOp &op : parsed.ops)
                if (op.hive == h)
                    zmRegApplyOp(&tree, op, &pass);
            return ZM_ERROR_SUCCESS;
        });
        if (rc != ZM_ERROR_SUCCESS)
            result = rc;
    }
    return result;
}

std::vector<std::string> zmRegLoadWarnings()
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    return s.warnings();
}

void zmRegFlushCache()
{
    Store &s = store();
    std::lock_guard<std::mutex> g(s.mu);
    s.flush();
}

ZmRegReadPass::ZmRegReadPass()
{
    if (t_pass.depth++ == 0)
        t_pass.looked = 0;
}

ZmRegReadPass::~ZmRegReadPass()
{
    --t_pass.depth;
}

namespace
{
ZmLong textOf(ZmDword type, const uint8_t *data, size_t size, std::string *out)
{
    if (type != ZM_REG_SZ && type != ZM_REG_EXPAND_SZ)
        return ZM_ERROR_INVALID_DATA;
    const uint8_t *end = std::find(data, data + size, uint8_t(0));
    out->assign(reinterpret_cast<const char *>(data), static_cast<size_t>(end - data));
    return ZM_ERROR_SUCCESS;
}
} // namespace

ZmLong zmRegQueryText(ZmHkey key, const char *name, size_t most, std::string *out)
{
    std::vector<uint8_t> data(std::max<size_t>(most, 1)); // a buffer, so that the query never only sizes
    ZmDword type = ZM_REG_NONE, size = static_cast<ZmDword>(most);
    ZmLong rc = zmRegQueryValueEx(key, name, &type, data.data(), &size);
    if (rc != ZM_ERROR_SUCCESS)
        return rc;
    return textOf(type, data.data(), std::min<size_t>(size, most), out);
}

ZmLong zmRegQueryText(ZmHkey key, const char *name, std::string *out)
{
    ZmDword size = 0;
    ZmLong rc = zmRegQueryValueEx(key, name, nullptr, nullptr, &size);
    if (rc != ZM_ERROR_SUCCESS)
        return rc;
    return zmRegQueryText(key, name, size, out);
}

ZmLong zmRegGetText(const std::string &key, const std::string &name, std::string *out)
{
    ZmRegValue v;
    ZmLong rc = zmRegGet(key, name, &v);
    if (rc != ZM_ERROR_SUCCESS)
        return rc;
    return textOf(v.type, v.data.data(), v.data.size(), out);
}
