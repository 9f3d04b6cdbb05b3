#include "deskagent/commlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/lines.h"
#include "common/strings.h"
#include "common/xml.h"
#include "deskagent/products.h"

namespace
{
std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    size_t from = text.find_first_not_of(blanks);
    if (from == std::string::npos)
        return "";
    size_t to = text.find_last_not_of(blanks);
    return text.substr(from, to - from + 1);
}

std::vector<std::string> splitAll(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t end = text.find(sep, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return parts;
        at = end + 1;
    }
}

// The element's text at most limit characters, as a fixed buffer would cut it.
std::string tagText(const std::string &xml, const char *tag, int limit)
{
    std::vector<char> buf(static_cast<size_t>(limit) + 1);
    zmXmlGetTag(xml.c_str(), tag, buf.data(), limit + 1);
    return buf.data();
}
} // namespace

zmMapResult zmMapFileParse(const char *body, const char *osId, zmMapEntry *entry)
{
    if (!body || !*body)
        return zmMapResult::Empty;
    if (std::strncmp(body, ZM_MAP_HEADER, 8) != 0)
        return zmMapResult::Invalid;
    std::string text(body);
    for (char &c : text)
        if (c == '\r')
            c = ' ';
    std::vector<std::string> lines = zmLines(text, zmLineEnd::None);
    std::string prefix = std::string(osId ? osId : "") + "\t";
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i].compare(0, prefix.size(), prefix) != 0)
            continue;
        std::vector<std::string> fields = splitAll(trimmed(lines[i]), '\t');
        zmMapEntry got;
        if (fields.size() != 3 || !zmDownloadCrcParse(fields[1], &got.crc) ||
            !zmProductNameSafe(fields[2].c_str(), 0))
            return zmMapResult::EntryInvalid;
        got.zip = fields[2];
        *entry = got;
        return zmMapResult::Ok;
    }
    return zmMapResult::NotFound;
}

int zmAllowedParse(const char *page, std::vector<zmAllowedNV> *out)
{
    out->clear();
    char *array = zmXmlGetTagAlloc(page, "ArrayOfNV");
    if (!array)
        return 0;
    std::string rest(array);
    std::free(array);
    while (true) {
        size_t open = rest.find("<NV>");
        size_t close = open == std::string::npos ? open : rest.find("</NV>", open + 4);
        if (close == std::string::npos)
            break;
        std::string nv = rest.substr(open + 4, close - open - 4).substr(0, 255);
        rest.erase(0, close + 5);
        zmAllowedNV item{tagText(nv, "N", 49), tagText(nv, "V", 49)};
        if (item.n.empty() || item.v.empty())
            break;
        out->push_back(item);
    }
    return 1;
}
