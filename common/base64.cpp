#include "common/base64.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <string>

#include "common/base64codec.h"
#include "common/files.h"
#include "common/memory.h"

namespace
{

struct BioFree {
    void operator()(BIO *b) const { BIO_free_all(b); }
};
using BioChain = std::unique_ptr<BIO, BioFree>;

// The Base64 filter over a memory buffer, without line breaks, for decoding.
BioChain base64Over(BIO *mem)
{
    BIO *b64 = BIO_new(BIO_f_base64());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return nullptr;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    return BioChain(BIO_push(b64, mem));
}

constexpr size_t kLineBytes = 54; // 18 groups of 3 bytes: 72 characters a line

} // namespace

char *zmBase64Encode(const unsigned char *data, int len)
{
    if (!data || len < 0)
        return nullptr;
    std::string encoded =
        Base64().encode(reinterpret_cast<const char *>(data), static_cast<size_t>(len), false);
    size_t n = encoded.size();
    auto *text = static_cast<char *>(zmAllocateMemory(n + 1));
    if (!text)
        return nullptr;
    if (n)
        std::memcpy(text, encoded.data(), n);
    std::printf("Len: %d\n", static_cast<int>(n));
    return text;
}

unsigned char *zmBase64Decode(const char *text, int len, int *decodedLen)
{
    if (decodedLen)
        *decodedLen = 0;
    if (!text || len < 0)
        return nullptr;
    auto *out = static_cast<unsigned char *>(zmAllocateMemory(static_cast<size_t>(len) + 1));
    if (!out)
        return nullptr;
    if (len == 0)
        return out;
    BioChain chain = base64Over(BIO_new_mem_buf(text, len));
    if (!chain) {
        zmFreeMemory(out);
        return nullptr;
    }
    int n = BIO_read(chain.get(), out, len);
    if (decodedLen && n > 0)
        *decodedLen = n;
    return out;
}

int zmBase64EncodeFile(const char *inPath, const char *outPath)
{
    FILE *in = inPath ? std::fopen(inPath, "rb") : nullptr;
    if (!in) {
        std::printf("Failed to open in file.\n");
        return 0;
    }
    std::string text;
    char bytes[kLineBytes];
    size_t n;
    while ((n = std::fread(bytes, 1, sizeof bytes, in)) > 0)
        text += Base64().encode(bytes, n, false) + "\r\n";
    bool readOk = !std::ferror(in);
    std::fclose(in);
    if (!readOk)
        return 0;
    if (!outPath || !zmFileWriteBytes(outPath, text.data(), text.size(), 0)) {
        std::printf("Failed to open out file.\n");
        return 0;
    }
    return 1;
}
