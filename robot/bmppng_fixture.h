// Tests of pictures: PNG bytes decoded by the library's own reader.
#pragma once

#include <cstdint>
#include <png.h>
#include <string>
#include <vector>

// The pixels as 0xRRGGBB, top row first; empty when the bytes are no PNG.
inline std::vector<uint32_t> zmTestPngPixels(const std::string &png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr))
        return {};
    std::vector<uint32_t> px;
    for (size_t i = 0; i + 2 < buf.size(); i += 3)
        px.push_back(static_cast<uint32_t>(buf[i] << 16 | buf[i + 1] << 8 | buf[i + 2]));
    return px;
}
