#include "zm/platform/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include "zm/platform/platform.h"
#include "zm/platform/winpath.h"

namespace
{

int fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return 0;
}

std::string errnoText(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

struct Entry {
    zip_uint64_t index = 0;
    std::string name; // as stored, for messages
    std::vector<std::string> parts;
    bool dir = false;
    mode_t mode = 0644;
    zip_uint64_t size = 0; // declared, uncompressed
    std::string temp;      // set once written next to its final name
};

// Room left on the file system for everything else that writes there.
constexpr uint64_t kFreeReserve = 64ull << 20;

// The components of an entry name below the target; "" when it may be
// extracted, else why not. Both separators count, as on Windows.
std::string entryParts(const std::string &raw, Entry *e)
{
    std::string name, why;
    if (!zmWinRelPath(raw, &name, &why))
        return why;
    e->dir = name.back() == ZM_PATH_SEP;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find(ZM_PATH_SEP, at);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(at, end - at);
        at = end + 1;
        if (!part.empty() && part != ".")
            e->parts.push_back(part);
    }
    return "";
}

// Folders below the target, opened one component at a time without
// following symbolic links, so that a link already in the target cannot
// lead a write elsewhere.
class Folders
{
public:
    explicit Folders(int root) : root_(root) {}
    ~Folders()
    {
        for (auto &f : fds_)
            close(f.second);
    }
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;

    // The folder of the first count components (made when missing); -1 and why.
    int open(const std::vector<std::string> &parts, size_t count, std::string *why)
    {
        int fd = root_;
        std::string key;
        for (size_t i = 0; i < count; ++i) {
            key += "/" + parts[i];
            auto found = fds_.find(key);
            if (found != fds_.end()) {
                fd = found->second;
                continue;
            }
            int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && mkdirat(fd, parts[i].c_str(), 0755) == 0) {
                made_.emplace_back(fd, parts[i]);
                next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                error_ = errno;
                *why = "cannot open folder " + key.substr(1) + ": " + errnoText(error_);
                return -1;
            }
            fds_[key] = next;
            fd = next;
        }
        return fd;
    }

    // The errno of the last folder that could not be opened or made.
    int error() const { return error_; }

    // A failed extraction takes back the folders it made (those still empty).
    void removeMade()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
        made_.clear();
    }

private:
    int root_;
    int error_ = 0;
    std::map<std::string, int> fds_;
    std::vector<std::pair<int, std::string>> made_; // parent folder, name; in the order made
};

struct Options {
    std::string archive, target = ".";
    bool overwrite = false, quiet = false;
};

int parseArgs(const std::vector<std::string> &argv, Options *o, std::string *error)
{
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string &a = argv[i];
        if (a == "-d") {
            if (i + 1 >= argv.size())
                return fail(error, "-d needs a folder");
            o->target = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            for (size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 'o')
                    o->overwrite = true;
                else if (a[k] == 'q')
                    o->quiet = true;
                else
                    return fail(error, "unknown option " + a);
            }
        } else if (o->archive.empty()) {
            o->archive = a;
        } else {
            return fail(error, "only whole archives are extracted (" + a + ")");
        }
    }
    if (o->archive.empty())
        return fail(error, "no archive given");
    return 1;
}

// Reads every entry's name and kind; 0 when one must not be extracted.
int listEntries(zip_t *za, std::vector<Entry> *entries, std::string *error)
{
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry e;
        e.index = static_cast<zip_uint64_t>(i);
        const char *name = zip_get_name(za, e.index, ZIP_FL_ENC_RAW);
        if (!name)
            return fail(error, std::string("cannot read an entry name: ") + zip_strerror(za));
        e.name = name;
        std::string why = entryParts(e.name, &e);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (why.empty() && zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0) {
            mode_t m = attr >> 16;
            if (S_ISLNK(m))
                why = "is a symbolic link";
            e.dir = e.dir || S_ISDIR(m);
            if (m & ZM_TAKEN_MODE_MOST)
                e.mode = m & ZM_TAKEN_MODE_MOST;
        }
        if (!why.empty())
            return fail(error, "entry '" + e.name + "' " + why + "; nothing extracted");
        if (e.dir && e.mode == 0644)
            e.mode = 0755;
        zip_stat_t st;
        if (!e.dir) {
            if (zip_stat_index(za, e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
                return fail(error, "entry '" + e.name + "' has no size; nothing extracted");
            e.size = st.size;
        }
        if (!e.parts.empty())
            entries->push_back(e);
    }
    return 1;
}

// Writes the entry's data into a temporary file beside its final name; *full
// set when the file system ran out of room.
int writeTemp(zip_t *za, Folders *folders, Entry *e, std::string *error, bool *full)
{
    std::string why;
    int dir = folders->open(e->parts, e->parts.size() - 1, &why);
    if (dir < 0) {
        *full = folders->error() == ENOSPC;
        return fail(error, why);
    }
    std::string temp = ".zmunzip-" + std::to_string(e->index);
    unlinkat(dir, temp.c_str(), 0);
    int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *full = errno == ENOSPC;
        return fail(error, "cannot create a file for '" + e->name + "': " + errnoText(errno));
    }
    e->temp = temp;
    zip_file_t *zf = zip_fopen_index(za, e->index, 0);
    if (!zf) {
        close(fd);
        return fail(error, "cannot read entry '" + e->name + "': " + zip_strerror(za));
    }
    std::vector<char> buf(65536);
    std::string problem;
    zip_uint64_t written = 0;
    for (;;) {
        zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
        if (got < 0) {
            problem = "entry '" + e->name + "' is corrupt: " + zip_file_strerror(zf);
            break;
        }
        if (got == 0)
            break;
        // The declared sizes were weighed against the cap: an entry that
        // holds more would write past it.
        written += static_cast<zip_uint64_t>(got);
        if (written > e->size) {
            problem = "refused: entry '" + e->name + "' holds more than the " + std::to_string(e->size) +
                      " bytes it declares; nothing extracted";
            break;
        }
        for (zip_int64_t done = 0; done < got;) {
            ssize_t w = write(fd, buf.data() + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *full = errno == ENOSPC;
                problem = "cannot write '" + e->name + "': " + errnoText(errno);
                break;
            }
            done += w;
        }
        if (!problem.empty())
            break;
    }
    zip_fclose(zf);
    if (problem.empty() && fchmod(fd, e->mode) != 0)
        problem = "cannot set the mode of '" + e->name + "': " + errnoText(errno);
    if (close(fd) != 0 && problem.empty()) {
        *full = errno == ENOSPC;
        problem = "cannot write '" + e->name + "': " + errnoText(errno);
    }
    return problem.empty() ? 1 : fail(error, problem);
}

void dropTemps(Folders *folders, std::vector<Entry> *entries)
{
    std::string why;
    for (Entry &e : *entries)
        if (!e.temp.empty()) {
            int dir = folders->open(e.parts, e.parts.size() - 1, &why);
            if (dir >= 0)
                unlinkat(dir, e.temp.c_str(), 0);
            e.temp.clear();
        }
}

// Bytes free to unprivileged writers on the file system of path, or of its
// nearest folder that exists; when none can be asked, no limit (the
// caller's cap holds alone).
uint64_t freeBytes(std::filesystem::path path)
{
    std::error_code ec;
    path = std::filesystem::absolute(path, ec);
    for (;;) {
        struct statvfs vfs;
        if (statvfs(path.c_str(), &vfs) == 0)
            return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (errno != ENOENT || !path.has_relative_path())
            return UINT64_MAX;
        path = path.parent_path();
    }
}

// Room for bytes beside the reserve on the file system of target.
uint64_t roomAt(const std::string &target)
{
    uint64_t free = freeBytes(target);
    return free > kFreeReserve ? free - kFreeReserve : 0;
}

uint64_t declaredTotal(const std::vector<Entry> &entries)
{
    uint64_t total = 0;
    for (const Entry &e : entries)
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    return total;
}

// 0 when the entries' declared sizes add up to more than the cap: the
// caller's, or the free space of the target less the reserve when smaller
// (then *full is set: the archive would go on a disk with more room).
int checkTotal(const std::vector<Entry> &entries, uint64_t maxBytes, const std::string &target,
               std::string *error, bool *full)
{
    uint64_t total = declaredTotal(entries);
    uint64_t room = roomAt(target);
    uint64_t cap = std::min(maxBytes, room);
    if (total <= cap)
        return 1;
    *full = total <= maxBytes;
    return fail(error, "refused: the entries declare " + std::to_string(total) +
                           " bytes, more than the cap of " + std::to_string(cap) + " bytes" +
                           (room < maxBytes ? " (the free space of " + target + " less 64 MiB)" : "") +
                           "; nothing extracted");
}

void tellRoom(bool full, const std::vector<Entry> &entries, const std::string &target, ZmUnzipRoom *room)
{
    if (!full || !room)
        return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(target, ec);
    room->bytes = std::max<uint64_t>(declaredTotal(entries), 1);
    room->folder = ec ? target : folder.lexically_normal().string();
}

std::string shown(const Options &o, const Entry &e)
{
    std::string s = o.target;
    for (const std::string &p : e.parts)
        s += "/" + p;
    return s;
}

} // namespace

int zmUnzip(const std::vector<std::string> &argv, uint64_t maxBytes, std::string *error, ZmUnzipRoom *room)
{
    if (room)
        *room = ZmUnzipRoom{};
    Options o;
    if (!parseArgs(argv, &o, error))
        return 0;
    int zerr = 0;
    zip_t *za = zip_open(o.archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, zerr);
        std::string text = "cannot open archive " + o.archive + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return fail(error, text);
    }
    std::vector<Entry> entries;
    bool full = false;
    int ok = listEntries(za, &entries, error) && checkTotal(entries, maxBytes, o.target, error, &full);
    std::error_code ec;
    if (ok)
        std::filesystem::create_directories(o.target, ec);
    int root = ok ? open(o.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (ok && root < 0)
        ok = fail(error, "cannot open folder " + o.target + ": " + errnoText(errno));
    if (!ok) {
        zip_discard(za);
        tellRoom(full, entries, o.target, room);
        return 0;
    }
    if (!o.quiet)
        std::printf("Archive:  %s\n", o.archive.c_str());
    {
        Folders folders(root);
        std::string why;
        for (Entry &e : entries) {
            if (e.dir) {
                int dir = folders.open(e.parts, e.parts.size(), &why);
                if (dir < 0) {
                    full = folders.error() == ENOSPC;
                    ok = fail(error, why);
                    break;
                }
                fchmod(dir, e.mode);
                continue;
            }
            int dir = folders.open(e.parts, e.parts.size() - 1, &why);
            struct stat st;
            if (dir >= 0 && !o.overwrite &&
                fstatat(dir, e.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue; // kept, as UnZip answering "no" would
            if (!writeTemp(za, &folders, &e, error, &full)) {
                ok = 0;
                break;
            }
        }
        // Every entry read and checked: only now do the files take their names.
        for (Entry &e : entries) {
            if (!ok || e.temp.empty())
                continue;
            int dir = folders.open(e.parts, e.parts.size() - 1, &why);
            if (dir < 0 || renameat(dir, e.temp.c_str(), dir, e.parts.back().c_str()) != 0) {
                ok = fail(error,
                          "cannot put '" + e.name + "' in place: " + (dir < 0 ? why : errnoText(errno)));
                break;
            }
            e.temp.clear();
            if (!o.quiet)
                std::printf("  inflating: %s\n", shown(o, e).c_str());
        }
        dropTemps(&folders, &entries);
        if (!ok)
            folders.removeMade();
    }
    close(root);
    zip_discard(za);
    if (!ok)
        tellRoom(full, entries, o.target, room);
    return ok;
}

int zmUnzipHasRoom(const std::string &folder, uint64_t bytes)
{
    return bytes <= roomAt(folder);
}
