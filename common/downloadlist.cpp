#include "common/downloadlist.h"

#include <cstdlib>

#include "common/strings.h"

int zmProductNameSafe(const char *name, int allowSubdir)
{
    if (!name || !*name || name[0] == '/' || name[0] == '\\')
        return 0;
    int separators = 0;
    for (const char *at = name; *at; at++) {
        unsigned char c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c == 0x7f || c == ':' || c == '\\')
            return 0;
        if (c == '/')
            separators++;
    }
    if (separators > (allowSubdir ? 1 : 0))
        return 0;
    // No ".." anywhere, no "." or empty part: every part names a real entry.
    std::string text(name);
    if (text.find("..") != std::string::npos)
        return 0;
    size_t from = 0;
    while (true) {
        size_t to = text.find('/', from);
        std::string part = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (part.empty() || part == ".")
            return 0;
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    return 1;
}

int zmDownloadCrcParse(const std::string &text, uint32_t *crc)
{
    if (text.empty() || text.size() > 10)
        return 0;
    for (char c : text)
        if (c < '0' || c > '9')
            return 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull)
        return 0;
    *crc = static_cast<uint32_t>(v);
    return 1;
}

int zmDownloadValueSafe(const std::string &value)
{
    if (value.empty() || value.back() == '+')
        return 0;
    return value.find_first_of("\t\r\n") == std::string::npos ? 1 : 0;
}

std::string zmDownloadListLine(const std::string &zip, uint32_t crc, const std::string &linkBase)
{
    if (!zmDownloadValueSafe(zip) || !zmDownloadValueSafe(linkBase) || !zmProductNameSafe(zip.c_str(), 0))
        return "";
    return zip + "\t" + std::to_string(crc) + "\t" + linkBase + "\n";
}

std::vector<zmDownloadItem> zmDownloadListParse(const char *text, int *skipped)
{
    std::vector<zmDownloadItem> items;
    int left = 0;
    for (const std::string &line : zmTokenizeFields(text, "\n", '+')) {
        if (line.empty())
            continue;
        std::vector<std::string> f = zmTokenizeFields(line.c_str(), "\t", '+');
        zmDownloadItem item;
        if (f.size() != 3 || !zmDownloadCrcParse(f[1], &item.crc) || !zmProductNameSafe(f[0].c_str(), 0) ||
            !zmDownloadValueSafe(f[0]) || !zmDownloadValueSafe(f[2])) {
            left++;
            continue;
        }
        item.zip = f[0];
        item.linkBase = f[2];
        items.push_back(item);
    }
    if (skipped)
        *skipped = left;
    return items;
}
