// Web-service answers are read with the XML text helpers. Byte 0 is the
// size of the caller's buffer, the first line after it the element name,
// the rest the answer. Whatever the answer, a found text lies inside it
// and fits the buffer, and escaping a text then unescaping it gives the
// text back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/xml.h"

namespace
{
bool inside(const std::string &xml, const char *found)
{
    return xml.find(found) != std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int bufSize = data[0]; // 0 too: the helpers must refuse it
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t lf = rest.find('\n');
    std::string tag = rest.substr(0, lf);
    std::string xml = lf == std::string::npos ? "" : rest.substr(lf + 1);
    tag = tag.c_str(); // the helpers take C texts
    xml = xml.c_str();

    std::vector<char> buf(bufSize + 1, '\x7f'); // one guard byte past the caller's size
    if (zmXmlGetTag(xml.c_str(), tag.c_str(), buf.data(), bufSize)) {
        if (bufSize < 1 || buf[bufSize] != '\x7f' ||
            std::strlen(buf.data()) >= static_cast<size_t>(bufSize) || !inside(xml, buf.data()))
            std::abort();
    } else if (bufSize > 0 && std::strlen(buf.data()) != 0) {
        std::abort();
    }
    if (char *text = zmXmlGetTagAlloc(xml.c_str(), tag.c_str())) {
        if (!inside(xml, text))
            std::abort();
        std::free(text);
    }
    if (bufSize >= 2 && zmSoapFaultReason(xml.c_str(), buf.data(), bufSize)) {
        size_t n = std::strlen(buf.data());
        if (buf[bufSize] != '\x7f' || n == 0 || n > static_cast<size_t>(bufSize - 1) || buf[n - 1] != '\n')
            std::abort();
    }

    char *escaped = zmXmlEscape(xml.c_str());
    if (!escaped) {
        if (std::strpbrk(xml.c_str(), "<>&%"))
            std::abort();
        return 0;
    }
    if (std::strpbrk(escaped, "<>%"))
        std::abort();
    zmXmlUnescape(escaped);
    if (xml != escaped)
        std::abort();
    std::free(escaped);
    return 0;
}
