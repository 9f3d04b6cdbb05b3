#include "common/crc32.h"

#include <cstring>
#include <mutex>

namespace
{

uint32_t table[256];
std::once_flag tableOnce;

void fillTable()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

} // namespace

void zmCrc32TableInit()
{
    std::call_once(tableOnce, fillTable);
}

uint32_t zmCrc32Update(uint32_t crc, const void *data, size_t len)
{
    zmCrc32TableInit();
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < len; i++)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t zmStringCrc32(const char *text)
{
    return text ? zmCrc32Update(0, text, std::strlen(text)) : 0;
}
