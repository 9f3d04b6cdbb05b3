// Fixture trees of the collector tests, found through $ZM_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string zmCollectFixture(const std::string &name)
{
    const char *src = std::getenv("ZM_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/fixtures/" + name;
}

// Copies a fixture tree (symbolic links as links) over `dest`.
inline void zmCollectCopyFixture(const std::string &name, const std::string &dest)
{
    namespace fs = std::filesystem;
    fs::copy(zmCollectFixture(name), dest,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::overwrite_existing);
}

// The fixtures spell kernel words in little-endian order, as x86 and ARM
// machines write them.
inline bool zmCollectLittleEndian()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) == 1;
}
