#include "common/base64.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64codec.h"
#include "common/files.h"
#include "common/memory.h"

namespace
{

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
    std::vector<char> bytes;
    Base64().decode(std::string_view(text, static_cast<size_t>(len)), &bytes, static_cast<size_t>(len),
                    Base64::Strict);
    if (!bytes.empty())
        std::memcpy(out, bytes.data(), bytes.size());
    if (decodedLen)
        *decodedLen = static_cast<int>(bytes.size());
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
