#include "common/sha1.h"

#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "common/memory.h"

int zmSha1(const char *text, unsigned char digest[ZM_SHA1_LEN])
{
    if (!text)
        return 0;
    size_t n = strnlen(text, ZM_SHA1_TEXT_MAX);
    if (n >= ZM_SHA1_TEXT_MAX)
        return 0;
    unsigned int len = 0;
    return EVP_Digest(text, n, digest, &len, EVP_sha1(), nullptr) == 1 && len == ZM_SHA1_LEN ? 1 : 0;
}

char *zmSha1Hex(const char *text)
{
    unsigned char digest[ZM_SHA1_LEN];
    if (!zmSha1(text, digest))
        return nullptr;
    char *hex = static_cast<char *>(zmAllocateMemory(2 * ZM_SHA1_LEN + 1));
    if (!hex)
        return nullptr;
    for (size_t i = 0; i < ZM_SHA1_LEN; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    return hex;
}
