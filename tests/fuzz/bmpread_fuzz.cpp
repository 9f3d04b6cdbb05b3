// The BMP reader on any bytes: a picture it accepts has buffers that agree
// with its sizes and indices its palette reaches, and it writes as a PNG.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_home.h"
#include "robot/bmppng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZmBmpImage image;
    if (!zmBmpReadMemory(data, size, "fuzz", &image))
        return 0;
    if (image.width <= 0 || image.height <= 0 || image.imageSize != image.rowStride * image.height ||
        static_cast<int64_t>(image.pixels.size()) != image.imageSize ||
        static_cast<int>(image.rows.size()) != image.height || image.imageSize > ZM_BMP_MAX_IMAGE_BYTES)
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
    std::string png = zmFuzzHome() + "/out.png";
    if (!WritePng(png.c_str(), &image) || !image.pixels.empty())
        std::abort();
    return 0;
}
