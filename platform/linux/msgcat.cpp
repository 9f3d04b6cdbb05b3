// Message catalogues: text files of message templates by identifier and
// language, loaded whole, and the formatter that fills in their inserts.
// Inserts are copied as they are; no template or insert ever reaches a
// printf-style formatter.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <strings.h>
#include <utility>

#include "zm/platform/eventlog.h"

struct ZmMessageModule {
    // identifier -> (language, template) in the order of the file
    std::map<uint32_t, std::vector<std::pair<uint32_t, std::string>>> messages;
};

namespace
{

constexpr std::streamsize kMaxCatalogue = 16 * 1024 * 1024;

// "name=value" with the name compared without case: true and the value.
bool keyValue(const std::string &line, const char *name, std::string *value)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq != std::strlen(name) || strncasecmp(line.c_str(), name, eq) != 0)
        return false;
    *value = line.substr(eq + 1);
    while (!value->empty() && std::isspace(static_cast<unsigned char>(value->back())))
        value->pop_back();
    return true;
}

bool parseNumber(const std::string &text, uint32_t *out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

bool parseCatalogue(std::istream &in, ZmMessageModule *m)
{
    std::string line, value;
    bool inText = false, inHead = false;
    uint32_t id = 0, language = ZM_LANG_ENGLISH_US;
    std::string text;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (inText || inHead) {
            if (inHead && keyValue(line, "Language", &value)) {
                if (!parseNumber(value, &language))
                    return false;
                continue;
            }
            inHead = false;
            inText = true;
            if (line == ".") {
                auto &forId = m->messages[id];
                bool known = false;
                for (const auto &entry : forId)
                    known = known || entry.first == language;
                // The first template of an identifier and language stands.
                if (!known)
                    forId.emplace_back(language, text);
                inText = false;
                continue;
            }
            text += line + "\r\n";
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (!keyValue(line, "MessageId", &value) || !parseNumber(value, &id))
            return false;
        inHead = true;
        language = ZM_LANG_ENGLISH_US;
        text.clear();
    }
    return !inText && !inHead;
}

const std::string *findTemplate(const ZmMessageModule *m, uint32_t id, ZmDword language, ZmDword *rc)
{
    auto it = m->messages.find(id);
    if (it == m->messages.end() || it->second.empty()) {
        *rc = ZM_ERROR_MR_MID_NOT_FOUND;
        return nullptr;
    }
    const auto &forId = it->second;
    ZmDword want = language ? language : ZM_LANG_ENGLISH_US;
    for (const auto &entry : forId)
        if (entry.first == want)
            return &entry.second;
    if (language == 0)
        return &forId.front().second;
    *rc = ZM_ERROR_RESOURCE_LANG_NOT_FOUND;
    return nullptr;
}

std::string fillInserts(const std::string &t, const char *const *args, ZmDword argCount)
{
    std::string out;
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '%') {
            out += t[i++];
            continue;
        }
        size_t start = i++;
        if (i >= t.size())
            break;
        char c = t[i];
        if (c >= '1' && c <= '9') {
            unsigned n = static_cast<unsigned>(c - '0');
            size_t end = i + 1;
            if (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end])))
                n = n * 10 + static_cast<unsigned>(t[end++] - '0');
            if (end < t.size() && t[end] == '!') {
                size_t close = t.find('!', end + 1);
                if (close != std::string::npos)
                    end = close + 1;
            }
            if (n <= argCount)
                out += args && args[n - 1] ? args[n - 1] : "";
            else
                out += t.substr(start, end - start);
            i = end;
            continue;
        }
        i++;
        switch (c) {
        case '0':
            return out;
        case 'n':
            out += "\r\n";
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += ' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

ZmDword zmPlatLoadLibraryEx(const char *path, ZmDword flags, ZmModule *out)
{
    if (!out || !path)
        return ZM_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!(flags & (ZM_LOAD_LIBRARY_AS_DATAFILE | ZM_DONT_RESOLVE_DLL_REFERENCES)))
        return ZM_ERROR_BAD_FORMAT;
    std::string native = path;
    for (char &c : native)
        if (c == '\\')
            c = '/';
    std::ifstream in(native, std::ios::binary);
    if (!in)
        return ZM_ERROR_FILE_NOT_FOUND;
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > static_cast<size_t>(kMaxCatalogue))
        return ZM_ERROR_BAD_FORMAT;
    std::istringstream lines(text.str());
    auto *m = new ZmMessageModule;
    if (!parseCatalogue(lines, m)) {
        delete m;
        return ZM_ERROR_BAD_FORMAT;
    }
    *out = m;
    return ZM_ERROR_SUCCESS;
}

void zmPlatFreeLibrary(ZmModule module)
{
    delete module;
}

ZmDword zmPlatFormatMessage(ZmDword flags, ZmModule module, ZmDword messageId, ZmDword language,
                            const char *const *args, ZmDword argCount, std::string *out)
{
    if (!out || !module || !(flags & ZM_FORMAT_MESSAGE_FROM_HMODULE))
        return ZM_ERROR_INVALID_PARAMETER;
    ZmDword rc = ZM_ERROR_SUCCESS;
    const std::string *t = findTemplate(module, messageId, language, &rc);
    if (!t)
        return rc;
    if (flags & ZM_FORMAT_MESSAGE_IGNORE_INSERTS)
        *out = *t;
    else
        *out = fillInserts(*t, (flags & ZM_FORMAT_MESSAGE_ARGUMENT_ARRAY) ? args : nullptr,
                           (flags & ZM_FORMAT_MESSAGE_ARGUMENT_ARRAY) ? argCount : 0);
    return ZM_ERROR_SUCCESS;
}
