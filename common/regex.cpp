#include "common/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/memory.h"
#include "zm/platform/utf8.h"

// Text is UTF-8: a valid subject is matched by character, so that a dot, a
// class, a quantifier or a caseless letter takes a whole character. A
// subject that is not (a page or a file in another code page) is matched by
// byte, as a pattern that is not valid UTF-8 always is: no text that matched
// before fails as invalid.
struct zmRegEx {
    pcre2_code *bytes;
    pcre2_code *chars; // null when the pattern is only a byte pattern
};

namespace
{

pcre2_code *compiled(const char *pattern, uint32_t options, int *code, PCRE2_SIZE *offset)
{
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, code, offset,
                         nullptr);
}

} // namespace

zmRegEx *zmRegExCompile(const char *pattern, int caseSensitive, char *err)
{
    if (!pattern)
        return nullptr;
    int code = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = caseSensitive ? 0 : PCRE2_CASELESS;
    pcre2_code *bytes = compiled(pattern, options, &code, &offset);
    if (!bytes) {
        PCRE2_UCHAR msg[256];
        // A message too long for the buffer comes back cut, which is still worth showing.
        if (pcre2_get_error_message(code, msg, sizeof msg) == PCRE2_ERROR_BADDATA)
            msg[0] = 0;
        // The message is cut so that the line end always fits the caller's buffer.
        if (err)
            std::snprintf(err, ZM_ERR_LEN, "zmRegExCompile(): PCRE compilation failed at offset %d: %.180s\n",
                          static_cast<int>(offset), reinterpret_cast<const char *>(msg));
        return nullptr;
    }
    int ignored = 0;
    pcre2_code *chars =
        zmUtf8IsValid(pattern) ? compiled(pattern, options | PCRE2_UTF, &ignored, &offset) : nullptr;
    return new zmRegEx{bytes, chars};
}

int zmRegExMatch(const zmRegEx *re, const char *text)
{
    return text ? zmRegExMatchN(re, text, std::strlen(text)) : 0;
}

int zmRegExTest(const zmRegEx *re, const char *text)
{
    return zmRegExMatch(re, text);
}

int zmRegExMatchN(const zmRegEx *re, const char *text, size_t len)
{
    if (!re || !text)
        return 0;
    // Match data of its own per call, so that threads can share one pattern.
    // Fifteen pairs hold the 30 offsets the callers have always been given;
    // a match with more groups than fit still counts (result 0).
    pcre2_match_data *md = pcre2_match_data_create(15, nullptr);
    if (!md)
        return 0;
    std::string_view subject(text, len);
    bool byCharacter = re->chars && zmUtf8IsValid(subject);
    int rc = pcre2_match(byCharacter ? re->chars : re->bytes, reinterpret_cast<PCRE2_SPTR>(text), len, 0,
                         byCharacter ? PCRE2_NO_UTF_CHECK : 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0 ? 1 : 0;
}

int zmRegExTestN(const zmRegEx *re, const char *text, size_t len)
{
    return zmRegExMatchN(re, text, len);
}

void zmRegExFree(zmRegEx *re)
{
    if (!re)
        return;
    pcre2_code_free(re->bytes);
    pcre2_code_free(re->chars);
    delete re;
}
