// CRC-32 (IEEE 802.3, reflected, init and final XOR 0xFFFFFFFF) of texts,
// buffers and files; the CRC of no bytes is 0. The CRC of bytes needs the
// standard library alone and lives in the small shared library, so the
// gateway sums with it too; the CRC of files reads through the file layer and
// is the runtime library's (crc32file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the table; the functions below also fill it on first use.
void zmCrc32TableInit();
// Continues crc (0 to start) over len more bytes, as zlib's crc32().
uint32_t zmCrc32Update(uint32_t crc, const void *data, size_t len);
uint32_t zmStringCrc32(const char *text);
// 0xFFFFFFFF for a NULL path or a file that cannot be opened (callers compare
// it with stored values); zmFileCrc32Ex tells failure apart from a CRC.
uint32_t zmFileCrc32(const char *path);
int zmFileCrc32Ex(const char *path, uint32_t *crc, char *err);
