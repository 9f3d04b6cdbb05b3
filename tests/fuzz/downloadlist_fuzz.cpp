// The download list as the sister updater reads it. Whatever the text:
// every line taken names a package that may become a file name and a link
// base the writer accepts, and writing it again and reading that back gives the same line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/downloadlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const zmDownloadItem &item : zmDownloadListParse(text.c_str())) {
        if (!zmProductNameSafe(item.zip.c_str(), 0) || item.linkBase.empty())
            std::abort();
        std::string line = zmDownloadListLine(item.zip, item.crc, item.linkBase);
        if (line.empty())
            std::abort();
        std::vector<zmDownloadItem> again = zmDownloadListParse(line.c_str());
        if (again.size() != 1 || again[0].zip != item.zip || again[0].crc != item.crc ||
            again[0].linkBase != item.linkBase)
            std::abort();
    }
    return 0;
}
