// BMP pictures (screen captures, script pictures) to PNG files:
//   BmpToPng        read a BMP, keep an existing PNG as a backup, write the PNG
//   ReadBmp         a BMP file of the common variants into an image buffer
//   zmBmpReadMemory the same from bytes in memory (fuzzing, tests), with a
//                   cap of its own if asked
//   WritePng        an image buffer into a PNG file through libpng
//   zmPngWriteStream the same into an open stream (WritePng's writer)
//   BackupExisting  "<path>.bak", else "<path>.000" ... "<path>.999"
// Diagnostics go to the standard error stream. The reader trusts nothing of
// the file: sizes are computed in 64 bits and capped (ZM_BMP_MAX_IMAGE_BYTES),
// run-length data is clipped to the image, and a palette index beyond the
// palette shows black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The largest pixel buffer a picture may need (a 8192 x 4096 picture of
// 32 bits a pixel); larger ones are refused before anything is allocated.
#define ZM_BMP_MAX_IMAGE_BYTES (int64_t{128} * 1024 * 1024)

struct ZmBmpImage {
    int width = 0;
    int height = 0;               // always positive
    int bitDepth = 0;             // 1, 4, 8, 24 or 32 (16-bit sources become 24)
    int paletteSize = 0;          // entries, 0 above 8 bits a pixel
    int64_t rowStride = 0;        // ((bitDepth * width + 31) / 32) * 4
    int64_t imageSize = 0;        // rowStride * height
    int hasAlpha = 0;             // 32-bit alpha is never used: always 0
    int topDown = 0;              // the BMP stored its rows top-down
    std::vector<uint8_t> palette; // red, green, blue per entry
    std::vector<uint8_t *> rows;  // one per row, top-down order
    std::vector<uint8_t> pixels;  // the rows as read; 24/32 bits are blue, green, red(, unused)
    uint8_t significantBits[5] = {8, 8, 8, 8, 8}; // red, green, blue, gray, alpha
};

// 1 when the PNG was written, 0 otherwise (then no PNG is made).
int BmpToPng(const char *bmpPath, const char *pngPath);
// 1 and a filled image, or 0 with the image's buffers freed.
int ReadBmp(const char *path, ZmBmpImage *image);
// name is what the diagnostics call the data; a picture of more than
// maxImageBytes pixel bytes is refused as too large.
int zmBmpReadMemory(const uint8_t *data, size_t size, const char *name, ZmBmpImage *image,
                    int64_t maxImageBytes = ZM_BMP_MAX_IMAGE_BYTES);
// 1 when written; the image's buffers are freed in every case.
int WritePng(const char *path, ZmBmpImage *image);
// As WritePng, into f (left open); name is what the diagnostics call it.
int zmPngWriteStream(FILE *f, const char *name, ZmBmpImage *image);
// 0 when the path did not exist or was renamed, -1 when no backup name was free.
int BackupExisting(const char *path);
