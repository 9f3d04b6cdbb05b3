// Exclude entries (the value of an `EN` line) come from the server and
// hold regular expressions. The first input line is the entry; the next
// ones are the alarm it is asked about: a line whose first byte is the
// alarm class, then object, instance, detail, new value and old value.
// An entry is kept exactly when it has seven TAB-separated fields (a final
// TAB adds none) and a valid class letter; an argument left out never
// restricts a match.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exclude.h"

namespace
{
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            lf = text.size();
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return out;
}

bool kept(const char *value)
{
    size_t tabs = 0, len = std::strlen(value);
    for (const char *p = value; *p; p++)
        tabs += *p == '\t';
    size_t fields = tabs + 1 - (len > 0 && value[len - 1] == '\t');
    return fields == 7 && *value && *value != '\t' && std::strchr(ZM_EXCLUDE_TYPES, *value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        zmExcludeListInit();
        return true;
    }();
    (void)ready;
    std::vector<std::string> in = lines(std::string(reinterpret_cast<const char *>(data), size));
    const char *value = in[0].c_str(); // a NUL ends the value, as it would in the configuration
    zmExcludeListReset();
    zmExcludeListParse(value);
    if (zmExcludeListIsEmpty() == kept(value))
        std::abort();

    char type = in.size() > 1 && !in[1].empty() ? in[1][0] : value[0];
    const char *args[5] = {};
    for (size_t i = 0; i < 5 && i + 2 < in.size(); i++)
        args[i] = in[i + 2].c_str();
    auto match = [&](const char *const a[5]) {
        return zmExcludeListMatch(type, a[0], a[1], a[2], a[3], a[4]);
    };

    const char *none[5] = {};
    int any = match(none);
    if (any != (!zmExcludeListIsEmpty() && (value[0] == type || value[0] == 'X')))
        std::abort();
    int m = match(args);
    for (size_t i = 0; i < 5; i++) {
        if (!args[i])
            continue;
        const char *fewer[5];
        std::memcpy(fewer, args, sizeof fewer);
        fewer[i] = nullptr;
        if (m && !match(fewer))
            std::abort();
    }
    return 0;
}
