#include "common/xml.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zm/platform/utf8.h"

namespace
{

// Finds the element's text; false when the opening or the closing tag is missing.
bool zmXmlFindElement(const char *xml, const char *tag, bool allowAttributes, std::string_view &content)
{
    if (!xml || !tag || !*xml || !*tag)
        return false;
    std::string_view text(xml);
    std::string_view name(tag);
    std::string open = "<" + std::string(name);
    size_t start = std::string_view::npos;
    for (size_t pos = text.find(open); pos != std::string_view::npos; pos = text.find(open, pos + 1)) {
        size_t after = pos + open.size();
        if (after >= text.size())
            break;
        char c = text[after];
        if (c == '>') {
            start = after + 1;
            break;
        }
        if (allowAttributes && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            size_t gt = text.find('>', after);
            if (gt == std::string_view::npos)
                return false;
            if (text[gt - 1] == '/') // "<tag ... />" holds no text and has no closing tag
                continue;
            start = gt + 1;
            break;
        }
    }
    if (start == std::string_view::npos || start >= text.size())
        return false;
    std::string close = "</" + std::string(name) + ">";
    size_t end = text.find(close, start);
    if (end == std::string_view::npos)
        return false;
    content = text.substr(start, end - start);
    return true;
}

char *zmXmlHeapCopy(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

struct zmXmlEntity {
    char c;
    std::string_view entity;
};
constexpr zmXmlEntity kEntities[] = {{'>', "&gt;"}, {'<', "&lt;"}, {'&', "&amp;"}, {'%', "&#37;"}};

} // namespace

int zmXmlGetTag(const char *xml, const char *tag, char *buf, int size)
{
    if (!buf || size < 1)
        return 0;
    std::memset(buf, 0, static_cast<size_t>(size));
    std::string_view content;
    if (!zmXmlFindElement(xml, tag, false, content))
        return 0;
    size_t n = zmUtf8Fit(content, static_cast<size_t>(size - 1));
    std::memcpy(buf, content.data(), n);
    return 1;
}

char *zmXmlGetTagAlloc(const char *xml, const char *tag)
{
    std::string_view content;
    if (!zmXmlFindElement(xml, tag, true, content))
        return nullptr;
    return zmXmlHeapCopy(content);
}

char *zmXmlEscape(const char *text)
{
    if (!text || !*text || !std::strpbrk(text, "<>&%"))
        return nullptr;
    std::string out;
    for (const char *p = text; *p; p++) {
        std::string_view rep;
        for (const auto &e : kEntities)
            if (e.c == *p)
                rep = e.entity;
        if (rep.empty())
            out += *p;
        else
            out += rep;
    }
    return zmXmlHeapCopy(out);
}

std::string zmXmlEscaped(const std::string &text)
{
    char *e = zmXmlEscape(text.c_str());
    if (!e)
        return text;
    std::string out = e;
    std::free(e);
    return out;
}

std::string zmXmlEscaped(const char *text)
{
    return zmXmlEscaped(std::string(text ? text : ""));
}

int zmSoapFaultReason(const char *body, char *buf, int size)
{
    static constexpr std::string_view kMarker = "<soap:Reason><soap:Text xml:lang=\"en\">";
    if (!body || !buf || size < 2)
        return 0;
    std::string_view text(body);
    size_t start = text.find(kMarker);
    if (start == std::string_view::npos)
        return 0;
    start += kMarker.size();
    size_t end = text.find('<', start);
    if (start >= text.size() || end == std::string_view::npos)
        return 0;
    std::memset(buf, 0, static_cast<size_t>(size));
    size_t n = zmUtf8Fit(text.substr(start, end - start), static_cast<size_t>(size - 2));
    std::memcpy(buf, body + start, n);
    buf[n] = '\n';
    return 1;
}

std::string zmXmlCharsOnly(std::string text)
{
    auto forbidden = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    if (std::none_of(text.begin(), text.end(), forbidden))
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text)
        if (forbidden(c))
            out += "\xEF\xBF\xBD";
        else
            out += c;
    return out;
}

void zmXmlUnescape(char *text)
{
    if (!text)
        return;
    char *out = text;
    for (const char *in = text; *in;) {
        bool replaced = false;
        if (*in == '&') {
            for (const auto &e : kEntities)
                if (std::strncmp(in, e.entity.data(), e.entity.size()) == 0) {
                    *out++ = e.c;
                    in += e.entity.size();
                    replaced = true;
                    break;
                }
        }
        if (!replaced)
            *out++ = *in++;
    }
    *out = 0;
}
