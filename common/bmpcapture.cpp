#include "common/bmpcapture.h"

#include <cstdio>
#include <unistd.h>

#include "common/files.h"

namespace
{

void put16(std::string *out, uint32_t v)
{
    out->push_back(static_cast<char>(v & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string *out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

} // namespace

std::string zmBmpFromImage(const ZmScreenImage &image)
{
    const uint32_t width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
    const uint32_t rowBytes = (width * 2 + 3) & ~3u;
    const uint32_t pixelBytes = rowBytes * height;
    const uint32_t paletteBytes = 4 * static_cast<uint32_t>(image.palette.size());
    std::string out;
    out.reserve(54 + paletteBytes + pixelBytes);
    // File header.
    out += "BM";
    put32(&out, pixelBytes + paletteBytes + 54);
    put16(&out, 0);
    put16(&out, 0);
    put32(&out, paletteBytes + 54);
    // Information header: positive height, rows bottom-up.
    put32(&out, 40);
    put32(&out, width);
    put32(&out, height);
    put16(&out, 1);
    put16(&out, 16);
    put32(&out, 0);
    put32(&out, pixelBytes);
    put32(&out, 0);
    put32(&out, 0);
    put32(&out, 0);
    put32(&out, 0);
    for (uint32_t rgb : image.palette) {
        out.push_back(static_cast<char>(rgb & 0xff));
        out.push_back(static_cast<char>((rgb >> 8) & 0xff));
        out.push_back(static_cast<char>((rgb >> 16) & 0xff));
        out.push_back(0);
    }
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t *row = image.rgb.data() + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t r = row[3 * x] >> 3, g = row[3 * x + 1] >> 3, b = row[3 * x + 2] >> 3;
            put16(&out, (r << 10) | (g << 5) | b);
        }
        out.append(rowBytes - width * 2, '\0');
    }
    return out;
}

int zmCaptureScreenToBmp(const char *file, uint64_t window)
{
    if (!file || !*file)
        return 0;
    FILE *f = std::fopen(file, "wb");
    if (!f)
        return 0;
    ZmScreenImage image;
    std::string err;
    bool ok = zmPlatCaptureScreen(window, &image, &err);
    std::string bytes = ok ? zmBmpFromImage(image) : "";
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        unlink(file);
    return ok ? 1 : 0;
}
