// A support command file comes from a web server: any bytes are read without
// harm, and what comes out is only clean command lines that split into
// their words again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updaters/core/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    int valid = zmSupportCommandLines(text.c_str(), &lines);
    const char *c = text.c_str();
    if (valid != (c[0] == 'B' && std::strstr(c, "\nE") != nullptr))
        std::abort();
    if (!valid && !lines.empty())
        std::abort();
    for (const std::string &line : lines) {
        if (line.empty() || line[0] != 'C' || line.find_first_of("\r\n\t") != std::string::npos ||
            line.find("  ") != std::string::npos || line.back() == ' ')
            std::abort();
        std::string joined;
        for (const std::string &w : zmSupportWords(line)) {
            if (w.empty() || w.find(' ') != std::string::npos)
                std::abort();
            joined += (joined.empty() ? "" : " ") + w;
        }
        if (joined != line)
            std::abort();
    }
    return 0;
}
