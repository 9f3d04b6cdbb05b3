// Text as the wire and the files carry it: UTF-8. What the layer reads from
// the machine is made valid once, where it is read; a text cut to a byte field
// is cut at a character boundary; names compare by Unicode simple case
// folding (one character to one, free of the locale), as Windows compares
// names without case. The mappings are tables the build makes from Unicode's
// data: no library is loaded for them, so they are the same on every machine.
//   zmUtf8Mend     valid UTF-8: each invalid sequence becomes U+FFFD
//   zmUtf8IsValid  whether a text is valid UTF-8 already
//   zmUtf8Fit      the longest prefix within a byte field, ending on a boundary
//   zmUtf8FitUtf16 the same within a field of UTF-16 units (a Windows name)
//   zmUtf8Fold     the case-folded form in which two names are compared
//   zmUtf8Upper    the simple upper case of each character (ß stays ß)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Each maximal invalid subpart (a stray continuation byte, a lead byte whose
// sequence is cut or wrong, an overlong form, a surrogate) becomes one U+FFFD;
// valid text comes back unchanged.
std::string zmUtf8Mend(std::string text);
bool zmUtf8IsValid(std::string_view text);

// The length in bytes of the longest prefix of text of at most maxBytes bytes
// that does not end inside a valid character. An invalid byte counts as one
// character of its own, so what is cut is never more than the field asks.
size_t zmUtf8Fit(std::string_view text, size_t maxBytes);
// The same for a field that Windows counts in UTF-16 units: a character
// beyond U+FFFF takes two, so a cut never splits its pair; an invalid byte
// counts as one.
size_t zmUtf8FitUtf16(std::string_view text, size_t maxUnits);

// Per character: Unicode simple case folding, or simple upper case. Invalid
// bytes pass unchanged, so both stay a function of the bytes given.
std::string zmUtf8Fold(std::string_view text);
std::string zmUtf8Upper(std::string_view text);
