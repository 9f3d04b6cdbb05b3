// Base64 (RFC 4648, '=' padding) of one-line texts and the file encoder's
// 72-character CR LF lines, in the runtime library's heap buffers, through the
// system's one codec (common/base64codec); decoding by its strict rule, the
// handling of a broken text that these callers have always had.
#pragma once

// The text of len bytes on one line, heap-allocated; prints "Len: %d\n".
char *zmBase64Encode(const unsigned char *data, int len);
// A zero-filled heap buffer of len + 1 bytes holding the decoded bytes of a
// one-line text; *decodedLen (when given) gets their number. NULL when out of
// memory or for a NULL text.
unsigned char *zmBase64Decode(const char *text, int len, int *decodedLen = nullptr);
// Encodes a file into another in lines of 72 characters ended by CR LF;
// 0 when either file cannot be opened or the output cannot be written.
int zmBase64EncodeFile(const char *inPath, const char *outPath);
