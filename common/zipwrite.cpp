#include "common/zipwrite.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

std::string zipError(zip_t *z)
{
    const char *text = z ? zip_strerror(z) : nullptr;
    return text ? text : "unknown error";
}

// Adds one file or folder (and, for a folder, what lies below it in name
// order); links are left out.
bool addItem(zip_t *z, const fs::path &base, const std::string &name, std::string *err)
{
    fs::path full = base / name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
        *err = "'" + name + "' does not exist.";
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode)) {
        std::string dir = name;
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        if (!dir.empty() && dir != "." && zip_dir_add(z, dir.c_str(), ZIP_FL_ENC_UTF_8) < 0 &&
            zip_error_code_zip(zip_get_error(z)) != ZIP_ER_EXISTS) {
            *err = "cannot add '" + name + "': " + zipError(z);
            return false;
        }
        std::vector<std::string> children;
        std::error_code ec;
        for (const fs::directory_entry &e : fs::directory_iterator(full, ec))
            children.push_back(e.path().filename().string());
        if (ec) {
            *err = "cannot list '" + name + "': " + ec.message();
            return false;
        }
        std::sort(children.begin(), children.end());
        for (const std::string &child : children)
            if (!addItem(z, base, dir.empty() || dir == "." ? child : dir + "/" + child, err))
                return false;
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return true;
    zip_source_t *src = zip_source_file(z, full.c_str(), 0, -1);
    if (!src) {
        *err = "cannot read '" + name + "': " + zipError(z);
        return false;
    }
    zip_int64_t at = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (at < 0) {
        zip_source_free(src);
        *err = "cannot add '" + name + "': " + zipError(z);
        return false;
    }
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>((st.st_mode & 0777) | S_IFREG) << 16);
    return true;
}

} // namespace

int zmZipCreate(const std::string &base, const std::string &archive, const std::vector<std::string> &items,
                std::string *err)
{
    err->clear();
    if (items.empty()) {
        *err = "no files to zip.";
        return 0;
    }
    fs::path target = fs::path(base) / archive;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::string temp = target.string() + ".~" + std::to_string(getpid()) + ".tmp";
    int zerr = 0;
    zip_t *z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        *err = "cannot create '" + archive + "': " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return 0;
    }
    for (const std::string &item : items) {
        if (!addItem(z, base, item, err)) {
            zip_discard(z);
            unlink(temp.c_str());
            return 0;
        }
    }
    if (zip_close(z) != 0) {
        *err = "cannot write '" + archive + "': " + zipError(z);
        zip_discard(z);
        unlink(temp.c_str());
        return 0;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        *err = "cannot rename the archive into '" + archive + "'.";
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}
