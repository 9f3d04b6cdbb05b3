// Registry helpers of the sister line, with the retries its programs rely
// on (HKLM unless a root is passed). Values are read through the layer as
// the 32-bit programs read them: the WOW64 switch of the layer applies.
//   zmRegReadString    a text value (up to 2048 bytes)
//   zmRegQueryString   a text of at most 256 bytes, 3 retries 1 s apart
//   zmRegReadValue     any value of at most 256 bytes, one retry after 1 s
//   zmRegReadDword, zmRegWriteDword, zmRegWriteBinary, zmRegCreateKey
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zm/platform/registry.h"

constexpr size_t ZM_REG_TEXT_MAX = 2048;
constexpr size_t ZM_REG_VALUE_MAX = 256;

// A REG_SZ or REG_EXPAND_SZ value (up to its first zero) of at most
// ZM_REG_TEXT_MAX bytes; 1 when read, else 0 and *out empty.
int zmRegReadString(const char *subKey, const char *name, std::string *out);
// A new text (free()) of a string value of at most ZM_REG_VALUE_MAX bytes
// with its zero; NULL when it cannot be read or is longer.
char *zmRegQueryString(ZmHkey root, const char *subKey, const char *name);
// A value of any type of at most ZM_REG_VALUE_MAX bytes that fits into
// length: length bytes are written (the value, then zeros). 1 on success.
int zmRegReadValue(ZmHkey root, const char *subKey, const char *name, uint8_t *buffer, size_t length);
// 0 when the key or value cannot be read or is no DWORD.
ZmDword zmRegReadDword(ZmHkey root, const char *subKey, const char *name);
int zmRegWriteDword(ZmHkey root, const char *subKey, const char *name, ZmDword value);
int zmRegWriteBinary(ZmHkey root, const char *subKey, const char *name, const uint8_t *data, size_t length);
// Creates or opens the key under HKLM; 1 on success.
int zmRegCreateKey(const char *subKey);
