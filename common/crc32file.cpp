#include "common/crc32.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"

int zmFileCrc32Ex(const char *path, uint32_t *crc, char *err)
{
    *crc = 0xFFFFFFFFu;
    int fd = openFile(path, O_RDONLY, 0, err);
    if (fd < 0)
        return 0;
    uint32_t c = 0;
    unsigned char block[4096];
    ssize_t n;
    while ((n = readFileBytes(fd, block, sizeof block, err)) > 0)
        c = zmCrc32Update(c, block, static_cast<size_t>(n));
    close(fd);
    if (n < 0)
        return 0;
    *crc = c;
    return 1;
}

uint32_t zmFileCrc32(const char *path)
{
    uint32_t crc;
    zmFileCrc32Ex(path, &crc, nullptr);
    return crc;
}
