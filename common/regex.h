// Perl-compatible regular expressions for exclude lists and URL content
// checks: compile once, match from any number of threads. A text that is
// valid UTF-8 is matched by character (caseless folds every letter), any
// other text by byte.
//
//   zmRegExCompile  compiles a pattern, caseless unless asked for case
//   zmRegExMatch    1 when the pattern matches anywhere in the text
//   zmRegExTest     the same answer under the name the URL check calls
//   zmRegExMatchN, zmRegExTestN   the same over a text of a given length,
//                   NUL bytes included (a fetched page)
//   zmRegExFree     frees a compiled pattern (NULL is fine)
#pragma once

#include <cstddef>
#include <memory>

// A compiled pattern; owned by the caller, freed with zmRegExFree.
struct zmRegEx;

// NULL for a NULL pattern, or NULL with "zmRegExCompile(): PCRE compilation
// failed at offset %d: %s\n" in err (ZM_ERR_LEN bytes, may be NULL) when the
// pattern does not compile.
zmRegEx *zmRegExCompile(const char *pattern, int caseSensitive, char *err);
// Unanchored search over the NUL-terminated text; 0 for a NULL pattern or text.
int zmRegExMatch(const zmRegEx *re, const char *text);
int zmRegExTest(const zmRegEx *re, const char *text);
// Unanchored search over len bytes, which may hold NUL bytes.
int zmRegExMatchN(const zmRegEx *re, const char *text, size_t len);
int zmRegExTestN(const zmRegEx *re, const char *text, size_t len);
void zmRegExFree(zmRegEx *re);

struct zmRegExDeleter {
    void operator()(zmRegEx *re) const { zmRegExFree(re); }
};
using zmRegExPtr = std::unique_ptr<zmRegEx, zmRegExDeleter>;
