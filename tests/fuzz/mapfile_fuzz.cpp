// A product's map file as the web server publishes it, with the OS id
// "Win32_XP". Whatever the body: an entry found names a package that may
// become a file name and fits the record, and the first line began with the
// header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deskagent/commlist.h"
#include "deskagent/products.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string body(reinterpret_cast<const char *>(data), size);
    zmMapEntry entry;
    zmMapResult r = zmMapFileParse(body.c_str(), "Win32_XP", &entry);
    if (r == zmMapResult::Ok &&
        (std::strncmp(body.c_str(), ZM_MAP_HEADER, 8) != 0 || !zmProductNameSafe(entry.zip.c_str(), 0) ||
         entry.zip.size() >= ZM_PRODUCT_FILE_FIELD))
        std::abort();
    if (r == zmMapResult::Empty && body.c_str()[0] != 0)
        std::abort();
    return 0;
}
