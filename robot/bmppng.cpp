#include "robot/bmppng.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>
#include <string>
#include <sys/stat.h>

namespace
{

// Bytes from a file or from memory, with the position the reader needs.
class Source
{
public:
    explicit Source(FILE *f) : file_(f) {}
    Source(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    // 1 when all n bytes were read.
    int read(void *out, size_t n)
    {
        if (file_)
            return n == 0 || std::fread(out, 1, n, file_) == n;
        if (n > size_ - pos_)
            return 0;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return 1;
    }
    int seek(int64_t pos)
    {
        if (pos < 0)
            return 0;
        if (file_)
            return fseeko(file_, pos, SEEK_SET) == 0;
        if (static_cast<uint64_t>(pos) > size_)
            return 0;
        pos_ = static_cast<size_t>(pos);
        return 1;
    }
    // The bytes left from pos, -1 when unknown.
    int64_t remainingFrom(int64_t pos) const
    {
        int64_t total = static_cast<int64_t>(size_);
        if (file_) {
            struct stat st;
            if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
                return -1;
            total = st.st_size;
        }
        return total > pos ? total - pos : 0;
    }
    // A byte, or -1 at the end.
    int byte()
    {
        uint8_t b;
        return read(&b, 1) ? b : -1;
    }

private:
    FILE *file_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

uint32_t le16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return le16(p) | (le16(p + 2) << 16);
}

enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// One channel of a bit-field pixel: where it lies and how wide it is.
struct Channel {
    int shift = 0;
    int width = 0;
    void fromMask(uint32_t mask)
    {
        shift = width = 0;
        if (!mask)
            return;
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++width;
        }
    }
    uint8_t value(uint32_t pixel) const
    {
        if (width == 0)
            return 0;
        // 64 bits: a mask of all 32 bits is one channel of width 32.
        const uint64_t max = (uint64_t{1} << width) - 1;
        const uint64_t v = (uint64_t{pixel} >> shift) & max;
        if (width < 8)
            return static_cast<uint8_t>((max / 2 + v * 255) / max);
        return static_cast<uint8_t>(v >> (width - 8));
    }
};

class Reader
{
public:
    Reader(Source *src, const char *name, ZmBmpImage *image, int64_t maxImageBytes = ZM_BMP_MAX_IMAGE_BYTES)
        : src_(src), name_(name), img_(image), maxImageBytes_(maxImageBytes)
    {
    }
    int run()
    {
        int ok = readAll();
        if (!ok)
            *img_ = ZmBmpImage();
        return ok;
    }

private:
    int fail(const char *form)
    {
        std::fprintf(stderr, form, name_);
        return 0;
    }
    int premature() { return fail("SKIPPED: Premature end of BMP file - %s\n"); }

    int readAll()
    {
        uint8_t head[18];
        if (!src_->read(head, sizeof head))
            return premature();
        if (head[0] != 'B' || head[1] != 'M') {
            // A MacBinary header of 128 bytes may stand before the picture.
            uint8_t skip[110];
            if (!src_->read(skip, sizeof skip) || !src_->read(head, sizeof head))
                return premature();
            if (head[0] != 'B' || head[1] != 'M')
                return fail("SKIPPED: Not a BMP file - %s\n");
            base_ = 128;
        }
        const int64_t pixelOffset = le32(head + 10);
        const uint32_t headerSize = le32(head + 14);
        if (headerSize < 12 || headerSize > 124 || pixelOffset < headerSize + 14)
            return fail("SKIPPED: Invalid BMP header - %s\n");
        uint8_t info[124] = {};
        if (!src_->read(info, headerSize - 4))
            return premature();
        int64_t width, height;
        uint32_t bits, compression = kRgb;
        int entryBytes;
        if (headerSize < 40) {
            width = le16(info);
            height = le16(info + 2);
            bits = le16(info + 6);
            entryBytes = 3;
        } else {
            width = static_cast<int32_t>(le32(info));
            height = static_cast<int32_t>(le32(info + 4));
            bits = le16(info + 10);
            compression = le32(info + 12);
            entryBytes = 4;
        }
        int64_t headerEnd = 14 + headerSize;
        if (height < 0) {
            height = -height;
            img_->topDown = 1;
        }
        uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (compression == kBitFields) {
            if (headerSize >= 52) {
                for (int i = 0; i < 3; ++i)
                    masks[i] = le32(info + 36 + 4 * i);
            } else {
                uint8_t m[12];
                if (!src_->read(m, sizeof m))
                    return premature();
                for (int i = 0; i < 3; ++i)
                    masks[i] = le32(m + 4 * i);
                headerEnd += 12;
            }
        }
        const bool accepted = (compression == kRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                                       bits == 24 || bits == 32)) ||
                              (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4) ||
                              (compression == kBitFields && (bits == 16 || bits == 32));
        if (compression > kBitFields)
            return fail("SKIPPED: Unknown compression type - %s\n");
        if (!accepted)
            return fail("SKIPPED: Unsupported BMP format - %s\n");
        if (width <= 0 || height <= 0)
            return fail("SKIPPED: Invalid BMP dimensions - %s\n");
        if (compression == kBitFields && bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 &&
            masks[2] == 0xFF)
            compression = kRgb;

        img_->width = static_cast<int>(width);
        img_->height = static_cast<int>(height);
        img_->bitDepth = bits == 16 ? 24 : static_cast<int>(bits);
        img_->rowStride = ((img_->bitDepth * width + 31) / 32) * 4;
        // Width and height each reach 2^31: the product is checked by division,
        // since it may not fit in 64 bits.
        if (img_->rowStride > maxImageBytes_ / height)
            return fail("SKIPPED: Picture too large - %s\n");
        img_->imageSize = img_->rowStride * height;

        if (bits <= 8) {
            int64_t room = (pixelOffset - headerEnd) / entryBytes;
            int64_t entries = std::min<int64_t>(room, int64_t{1} << bits);
            entries = std::max<int64_t>(entries, 1);
            img_->paletteSize = static_cast<int>(entries);
            img_->palette.resize(3 * entries);
            for (int64_t i = 0; i < entries; ++i) {
                uint8_t e[4];
                if (!src_->read(e, entryBytes))
                    return premature();
                img_->palette[3 * i] = e[2];
                img_->palette[3 * i + 1] = e[1];
                img_->palette[3 * i + 2] = e[0];
            }
        }

        // The file must hold the rows before their buffer is made.
        const int64_t sourceStride = ((bits * width + 31) / 32) * 4;
        if (compression == kRgb || compression == kBitFields) {
            int64_t left = src_->remainingFrom(base_ + pixelOffset);
            if (left >= 0 && left < sourceStride * height)
                return premature();
        }
        img_->pixels.assign(static_cast<size_t>(img_->imageSize), 0);
        if (!src_->seek(base_ + pixelOffset))
            return fail("SKIPPED: Read operation failed - %s\n");
        int ok;
        if (compression == kRle8 || compression == kRle4)
            ok = readRle(compression == kRle4);
        else if (bits == 16 || compression == kBitFields)
            ok = readBitFields(bits, masks, sourceStride);
        else
            ok = readPlain();
        if (!ok)
            return 0;
        img_->rows.resize(img_->height);
        for (int y = 0; y < img_->height; ++y) {
            int stored = img_->topDown ? y : img_->height - 1 - y;
            img_->rows[y] = img_->pixels.data() + stored * img_->rowStride;
        }
        blackForStrayIndices();
        return 1;
    }

    int readPlain()
    {
        const int64_t piece = int64_t{16} * 1024 * 1024;
        for (int64_t done = 0; done < img_->imageSize; done += piece) {
            int64_t n = std::min(piece, img_->imageSize - done);
            if (!src_->read(img_->pixels.data() + done, static_cast<size_t>(n)))
                return premature();
        }
        return 1;
    }

    int readBitFields(uint32_t bits, const uint32_t masks[3], int64_t sourceStride)
    {
        Channel ch[3];
        for (int i = 0; i < 3; ++i) {
            ch[i].fromMask(masks[i]);
            if (ch[i].width > 0 && ch[i].width < 8)
                img_->significantBits[i] = static_cast<uint8_t>(ch[i].width);
        }
        const int bytesIn = static_cast<int>(bits / 8), bytesOut = img_->bitDepth / 8;
        std::vector<uint8_t> row(static_cast<size_t>(sourceStride));
        for (int y = 0; y < img_->height; ++y) {
            if (!src_->read(row.data(), row.size()))
                return premature();
            uint8_t *out = img_->pixels.data() + y * img_->rowStride;
            for (int x = 0; x < img_->width; ++x) {
                const uint8_t *p = row.data() + x * bytesIn;
                uint32_t v = bytesIn == 2 ? le16(p) : le32(p);
                out[x * bytesOut] = ch[2].value(v);
                out[x * bytesOut + 1] = ch[1].value(v);
                out[x * bytesOut + 2] = ch[0].value(v);
            }
        }
        return 1;
    }

    // Run-length rows count from the bottom; what the data leaves unset stays 0,
    // and what would fall outside the picture is dropped.
    void setIndex(int64_t x, int64_t line, int value, bool four)
    {
        if (x < 0 || x >= img_->width || line < 0 || line >= img_->height)
            return;
        int64_t stored = img_->topDown ? img_->height - 1 - line : line;
        uint8_t *row = img_->pixels.data() + stored * img_->rowStride;
        if (!four) {
            row[x] = static_cast<uint8_t>(value);
            return;
        }
        uint8_t &b = row[x / 2];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                    : static_cast<uint8_t>((b & 0x0F) | ((value & 0x0F) << 4));
    }

    int readRle(bool four)
    {
        int64_t x = 0, line = 0;
        while (line < img_->height) {
            int count = src_->byte(), value = src_->byte();
            if (count < 0 || value < 0)
                return premature();
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    setIndex(x + i, line, four ? ((i & 1) ? value & 0x0F : value >> 4) : value, four);
                x += count;
                continue;
            }
            if (value == 0) { // end of line
                x = 0;
                ++line;
            } else if (value == 1) { // end of bitmap
                break;
            } else if (value == 2) { // delta
                int dx = src_->byte(), dy = src_->byte();
                if (dx < 0 || dy < 0)
                    return premature();
                x += dx;
                line += dy;
            } else { // absolute run, padded to 16 bits
                int bytes = four ? (value + 1) / 2 : value;
                uint8_t data[256];
                if (!src_->read(data, bytes + (bytes & 1)))
                    return premature();
                for (int i = 0; i < value; ++i) {
                    int v = four ? ((i & 1) ? data[i / 2] & 0x0F : data[i / 2] >> 4) : data[i];
                    setIndex(x + i, line, v, four);
                }
                x += value;
            }
        }
        return 1;
    }

    // An index the palette does not reach shows black: the palette grows to
    // the highest index used, with black entries.
    void blackForStrayIndices()
    {
        if (img_->bitDepth > 8)
            return;
        int highest = 0;
        const int bits = img_->bitDepth, perByte = 8 / bits, mask = (1 << bits) - 1;
        for (int y = 0; y < img_->height; ++y)
            for (int x = 0; x < img_->width; ++x) {
                uint8_t b = img_->rows[y][x / perByte];
                int shift = 8 - bits * (x % perByte + 1);
                highest = std::max(highest, (b >> shift) & mask);
            }
        if (highest >= img_->paletteSize) {
            img_->paletteSize = highest + 1;
            img_->palette.resize(3 * img_->paletteSize, 0);
        }
    }

    Source *src_;
    const char *name_;
    ZmBmpImage *img_;
    int64_t maxImageBytes_;
    int64_t base_ = 0;
};

struct PngContext {
    const char *name;
};

void pngError(png_structp png, png_const_charp message)
{
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::fprintf(stderr, "ERROR(libpng): %s - %s\n", message, ctx->name);
    // Returning hands control back to libpng, which jumps to the set-jump
    // point of writeRows; no C++ frame lies between.
}

void pngWarning(png_structp png, png_const_charp message)
{
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::fprintf(stderr, "WARNING(libpng): %s - %s\n", message, ctx->name);
}

// Only libpng's calls and plain values live here, so that its jump on an
// error skips no destructor. 1 when the whole picture was written.
int writeRows(png_structp png, png_infop info, FILE *f, const ZmBmpImage *img, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_init_io(png, f);
    // The reader caps a picture's bytes; libpng's own default of a million
    // rows or columns would refuse a tall picture that the reader took.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, 6);
    if (img->bitDepth >= 24) {
        png_set_compression_mem_level(png, 9);
        png_set_IHDR(png, info, static_cast<png_uint_32>(img->width), static_cast<png_uint_32>(img->height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
    } else {
        png_set_IHDR(png, info, static_cast<png_uint_32>(img->width), static_cast<png_uint_32>(img->height),
                     img->bitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color palette[256];
        for (int i = 0; i < img->paletteSize; ++i) {
            palette[i].red = img->palette[3 * i];
            palette[i].green = img->palette[3 * i + 1];
            palette[i].blue = img->palette[3 * i + 2];
        }
        png_set_PLTE(png, info, palette, img->paletteSize);
    }
    if (img->significantBits[0] < 8 || img->significantBits[1] < 8 || img->significantBits[2] < 8) {
        png_color_8 sig;
        sig.red = img->significantBits[0];
        sig.green = img->significantBits[1];
        sig.blue = img->significantBits[2];
        sig.gray = img->significantBits[3];
        sig.alpha = img->significantBits[4];
        png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    if (img->bitDepth >= 24)
        png_set_bgr(png);
    if (img->bitDepth == 32)
        png_set_filler(png, 0, PNG_FILLER_AFTER); // the 4th byte is dropped
    png_write_image(png, rows);
    png_write_end(png, info);
    return 1;
}

} // namespace

int zmBmpReadMemory(const uint8_t *data, size_t size, const char *name, ZmBmpImage *image,
                    int64_t maxImageBytes)
{
    *image = ZmBmpImage();
    Source src(data, size);
    return Reader(&src, name, image, std::min(maxImageBytes, ZM_BMP_MAX_IMAGE_BYTES)).run();
}

int ReadBmp(const char *path, ZmBmpImage *image)
{
    *image = ZmBmpImage();
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) {
        std::fprintf(stderr, "SKIPPED: Read operation failed - %s\n", path);
        return 0;
    }
    Source src(f.get());
    return Reader(&src, path, image).run();
}

int zmPngWriteStream(FILE *f, const char *name, ZmBmpImage *image)
{
    std::unique_ptr<ZmBmpImage> owned(new ZmBmpImage(std::move(*image)));
    *image = ZmBmpImage();
    PngContext ctx{name};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int ok = 0;
    if (!png || !info)
        std::fprintf(stderr, "SKIPPED: Out of memory - %s\n", name);
    else
        ok = writeRows(png, info, f, owned.get(), owned->rows.data());
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return ok;
}

int WritePng(const char *path, ZmBmpImage *image)
{
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        *image = ZmBmpImage();
        std::fprintf(stderr, "SKIPPED: Cannot create - %s\n", path);
        return 0;
    }
    int ok = zmPngWriteStream(f, path, image);
    if (std::fclose(f) != 0)
        ok = 0;
    if (!ok)
        std::remove(path);
    return ok;
}

int BackupExisting(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    std::string bak = std::string(path) + ".bak";
    if (stat(bak.c_str(), &st) != 0)
        return std::rename(path, bak.c_str()) == 0 ? 0 : -1;
    for (int i = 0; i <= 999; ++i) {
        char numbered[16];
        std::snprintf(numbered, sizeof numbered, ".%03d", i);
        std::string name = std::string(path) + numbered;
        if (stat(name.c_str(), &st) != 0)
            return std::rename(path, name.c_str()) == 0 ? 0 : -1;
    }
    return -1;
}

int BmpToPng(const char *bmpPath, const char *pngPath)
{
    ZmBmpImage image;
    if (!ReadBmp(bmpPath, &image))
        return 0;
    BackupExisting(pngPath);
    return WritePng(pngPath, &image);
}
