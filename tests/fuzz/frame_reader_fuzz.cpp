// Feeds arbitrary bytes to the frame readers as a peer would send them.
// Byte 0 picks the reader and how many bytes each receive hands over, so
// that headers and payloads also arrive split at every place.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    ZmMemorySource src(bytes, len, (mode >> 2) ? (mode >> 2) : SIZE_MAX);
    std::string payload, err;
    char cmd = 0;
    for (int i = 0; i < 64; i++) {
        int ok = (mode & 1) ? zmFrameRead(src, &cmd, &payload, &err)
                            : zmFrameReadMessage(src, &cmd, &payload, &err, mode & 2);
        if (!ok) {
            if (err.empty())
                abort(); // every failure must say why
            break;
        }
        // A reader never returns more than it was given.
        if (payload.size() > len)
            abort();
    }
    return 0;
}
