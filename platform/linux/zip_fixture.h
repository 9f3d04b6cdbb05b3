// Test helper: archives as a packager would make them, written with libzip.
// Entries are stored uncompressed, so a test can find and damage their data,
// unless an item asks for deflate (a small archive that unpacks large).
#pragma once

#include <filesystem>
#include <string>
#include <vector>
#include <zip.h>

#include <gtest/gtest.h>

struct ZmZipItem {
    std::string name; // ending in '/' for a folder
    std::string data;
    unsigned mode = 0; // Unix mode with its type bits; 0: a DOS entry
    bool deflated = false;
};

inline void zmTestMakeZip(const std::string &path, const std::vector<ZmZipItem> &items)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << path;
    for (const ZmZipItem &it : items) {
        zip_int64_t idx;
        if (!it.name.empty() && it.name.back() == '/') {
            idx = zip_dir_add(za, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *src = zip_source_buffer(za, it.data.data(), it.data.size(), 0);
            idx = zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx >= 0)
                zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                         it.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        ASSERT_GE(idx, 0) << it.name;
        zip_uint8_t opsys = it.mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, opsys,
                                         static_cast<zip_uint32_t>(it.mode) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}
