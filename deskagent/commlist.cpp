#include "deskagent/commlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// Whether line begins with prefix, its carriage returns read as blanks.
bool startsWithAsBlanks(std::string_view line, const std::string &prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if ((line[i] == '\r' ? ' ' : line[i]) != prefix[i])
            return false;
    return true;
}

// An NV element holds at most 255 characters, its N and V 49 each; the m2
// link 255.
constexpr size_t kNvMax = 255, kNvTextMax = 49, kLinkMax = 255;

// The text of the element (empty when it is missing); 0 when it is longer
// than an N or a V may be. xml is one NV element, within kNvMax.
int tagText(const std::string &xml, const char *tag, std::string *text)
{
    char buf[kNvMax + 1];
    zmXmlGetTag(xml.c_str(), tag, buf, sizeof buf);
    *text = buf;
    return text->size() <= kNvTextMax;
}
} // namespace

zmLinkResult zmMapLinkParse(const char *page, std::string *link, std::string *base, std::string *map)
{
    link->clear();
    if (char *element = zmXmlGetTagAlloc(page, "string")) {
        zmXmlUnescape(element);
        *link = trimmed(element);
        std::free(element);
    }
    if (link->size() > kLinkMax)
        return zmLinkResult::TooLong;
    size_t cut = link->rfind('/');
    if (link->empty() || cut == std::string::npos)
        return zmLinkResult::None;
    *base = link->substr(0, cut);
    *map = link->substr(cut + 1);
    // The link base goes into the download list, the map name into a URL.
    if (!zmDownloadValueSafe(*base) || base->size() >= ZM_PRODUCT_LINK_FIELD || map->empty() ||
        map->size() >= ZM_PRODUCT_FILE_FIELD || map->find_first_of("\t\r\n") != std::string::npos)
        return zmLinkResult::Invalid;
    return zmLinkResult::Ok;
}

zmMapResult zmMapFileParse(const char *body, const char *osId, zmMapEntry *entry)
{
    if (!body || !*body)
        return zmMapResult::Empty;
    if (std::strncmp(body, ZM_MAP_HEADER, 8) != 0)
        return zmMapResult::Invalid;
    std::string prefix = std::string(osId ? osId : "") + "\t";
    std::string_view text(body);
    size_t header = text.find('\n');
    if (header == std::string_view::npos)
        return zmMapResult::NotFound;
    // The lines after the header as views into the body: only the entry is
    // copied.
    zmMapResult result = zmMapResult::NotFound;
    zmEachLine(text.substr(header + 1), zmLineEnd::None, [&](std::string_view raw) {
        if (!startsWithAsBlanks(raw, prefix))
            return true;
        std::string line(raw);
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::vector<std::string> fields = zmSplitAt(trimmed(line), '\t');
        zmMapEntry got;
        if (fields.size() != 3 || !zmDownloadCrcParse(fields[1], &got.crc) ||
            fields[2].size() >= ZM_PRODUCT_FILE_FIELD || !zmProductNameSafe(fields[2].c_str(), 0)) {
            result = zmMapResult::EntryInvalid;
            return false;
        }
        got.zip = fields[2];
        *entry = got;
        result = zmMapResult::Ok;
        return false;
    });
    return result;
}

int zmAllowedParse(const char *page, std::vector<zmAllowedNV> *out, int *tooLong)
{
    out->clear();
    if (tooLong)
        *tooLong = 0;
    char *array = zmXmlGetTagAlloc(page, "ArrayOfNV");
    if (!array)
        return 0;
    std::string text(array);
    std::free(array);
    // A read position through the text: each element is looked at once.
    for (size_t at = 0;;) {
        size_t open = text.find("<NV>", at);
        size_t close = open == std::string::npos ? open : text.find("</NV>", open + 4);
        if (close == std::string::npos)
            break;
        std::string nv = text.substr(open + 4, close - open - 4);
        at = close + 5;
        if (nv.empty())
            break;
        zmAllowedNV item;
        // A text longer than its field is left out whole: cut, an id could
        // name another product.
        if (nv.size() > kNvMax || !tagText(nv, "N", &item.n) || !tagText(nv, "V", &item.v)) {
            if (tooLong)
                ++*tooLong;
            continue;
        }
        if (item.n.empty() || item.v.empty())
            continue;
        out->push_back(item);
    }
    return 1;
}
