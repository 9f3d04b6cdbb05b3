// The BMP reader on any bytes: a picture it accepts has buffers that agree
// with its sizes and indices its palette reaches, and it writes as a PNG.
// The picture and the PNG stay in memory. Pictures are capped far below the
// reader's own cap: the checks are the same at any size, and a run-length
// picture of a few bytes would otherwise fill and compress up to 128 MB.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "robot/bmppng.h"

namespace
{
// Every uncompressed picture of the longest input the fuzzer makes (4 kB).
constexpr int64_t kFuzzImageBytes = 16 * 1024;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZmBmpImage image;
    if (!zmBmpReadMemory(data, size, "fuzz", &image, kFuzzImageBytes))
        return 0;
    if (image.width <= 0 || image.height <= 0 || image.imageSize != image.rowStride * image.height ||
        static_cast<int64_t>(image.pixels.size()) != image.imageSize ||
        static_cast<int>(image.rows.size()) != image.height || image.imageSize > kFuzzImageBytes)
        std::abort();
    if (image.bitDepth <= 8) {
        if (static_cast<int>(image.palette.size()) != 3 * image.paletteSize || image.paletteSize < 1 ||
            image.paletteSize > (1 << image.bitDepth))
            std::abort();
        const int bits = image.bitDepth, perByte = 8 / bits;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                int index =
                    (image.rows[y][x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
                if (index >= image.paletteSize)
                    std::abort();
            }
    }
    char *png = nullptr;
    size_t pngSize = 0;
    FILE *f = open_memstream(&png, &pngSize);
    if (!f)
        return 0;
    int written = zmPngWriteStream(f, "fuzz", &image);
    std::fclose(f);
    // A whole PNG: its signature first, its end chunk last.
    static const char kSignature[] = "\x89PNG\r\n\x1a\n", kEnd[] = "IEND\xae\x42\x60\x82";
    bool whole =
        pngSize > 20 && std::memcmp(png, kSignature, 8) == 0 && std::memcmp(png + pngSize - 8, kEnd, 8) == 0;
    std::free(png);
    if (!written || !whole || !image.pixels.empty())
        std::abort();
    return 0;
}
