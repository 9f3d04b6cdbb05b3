// BMP variants made here byte by byte, converted, decoded back and compared
// pixel for pixel; the refusals of files that are not what they claim.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bmpcapture.h"
#include "robot/bmppng.h"
#include "robot/bmppng_fixture.h"
#include "tests/support/testenv.h"

namespace
{

struct Bmp {
    int headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    int bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::vector<uint32_t> masks;   // after the 40-byte header (bit fields)
    std::string pixels;
    bool macBinary = false;
};

void put(std::string *out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string build(const Bmp &b)
{
    const bool os2 = b.headerSize < 40;
    std::string info;
    put(&info, b.headerSize, 4);
    if (os2) {
        put(&info, b.width, 2);
        put(&info, b.height, 2);
        put(&info, 1, 2);
        put(&info, b.bits, 2);
    } else {
        put(&info, b.width, 4);
        put(&info, b.height, 4);
        put(&info, 1, 2);
        put(&info, b.bits, 2);
        put(&info, b.compression, 4);
        info.append(20, '\0');
    }
    info.resize(b.headerSize, '\0');
    for (uint32_t m : b.masks)
        put(&info, m, 4);
    for (uint32_t rgb : b.palette) {
        put(&info, rgb, 3); // blue, green, red
        if (!os2)
            info.push_back('\0');
    }
    std::string file = "BM";
    put(&file, static_cast<uint32_t>(14 + info.size() + b.pixels.size()), 4);
    put(&file, 0, 4);
    put(&file, static_cast<uint32_t>(14 + info.size()), 4);
    file += info + b.pixels;
    return b.macBinary ? std::string(128, '\0') + file : file;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int v : list)
        s.push_back(static_cast<char>(v));
    return s;
}

// The PNG file's pixels as 0xRRGGBB, top row first.
std::vector<uint32_t> decode(const std::string &path)
{
    return zmTestPngPixels(zmTestReadFile(path));
}

// The sBIT chunk's bytes, "" without one.
std::string sbit(const std::string &png)
{
    size_t at = png.find("sBIT");
    return at == std::string::npos || at < 4 ? "" : png.substr(at + 4, static_cast<uint8_t>(png[at - 1]));
}

} // namespace

class BmpToPngTest : public ::testing::Test
{
protected:
    std::string path(const std::string &rel) const { return dir_.sub(rel); }
    ZmTempDir dir_;
};

TEST_F(BmpToPngTest, EveryVariantDecodesToItsPixels)
{
    const struct {
        const char *name;
        Bmp bmp;
        std::vector<uint32_t> expected; // top row first
    } kCases[] = {
        {"1 bit",
         {40, 3, 2, 1, 0, {0xFF0000, 0x0000FF}, {}, bytes({0xA0, 0, 0, 0, 0x60, 0, 0, 0})},
         {0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF, 0xFF0000, 0x0000FF}},
        {"4 bit, an index past the palette is black",
         {40, 3, 1, 4, 0, {0x112233, 0x445566, 0x778899}, {}, bytes({0x20, 0x50, 0, 0})},
         {0x778899, 0x112233, 0x000000}},
        {"8 bit",
         {40, 2, 2, 8, 0, {0x010203, 0x040506, 0x070809}, {}, bytes({2, 1, 0, 0, 0, 2, 0, 0})},
         {0x010203, 0x070809, 0x070809, 0x040506}},
        {"RLE4 runs and an absolute run",
         {40, 4, 2, 4, 2, {0x101010, 0x202020, 0x303030}, {}, bytes({4, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 1})},
         {0x303030, 0x202020, 0x101010, 0x101010, 0x202020, 0x303030, 0x202020, 0x303030}},
        {"RLE8 with deltas, runs clipped to the picture",
         {40,
          4,
          3,
          8,
          1,
          {0x000000, 0xFF0000, 0x00FF00},
          {},
          bytes({2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 6, 1, 0, 2, 0, 5, 3, 2})},
         {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0, 0, 0, 0x00FF00, 0xFF0000, 0xFF0000, 0, 0}},
        {"16 bit 5-5-5", {40, 2, 1, 16, 0, {}, {}, bytes({0x00, 0x7C, 0x00, 0x02})}, {0xFF0000, 0x008400}},
        {"16 bit 5-6-5 bit fields",
         {40, 2, 1, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, bytes({0x1F, 0x00, 0x00, 0x04})},
         {0x0000FF, 0x008200}},
        {"24 bit with padded rows",
         {40, 2, 2, 24, 0, {}, {}, bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0})},
         {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
        {"32 bit, the 4th byte dropped",
         {40, 2, 1, 32, 0, {}, {}, bytes({0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0})},
         {0x302010, 0x605040}},
        {"32 bit fields in another order",
         {40, 1, 1, 32, 3, {}, {0xFF, 0xFF00, 0xFF0000}, bytes({0x11, 0x22, 0x33, 0})},
         {0x112233}},
        {"32 bit fields, a wide channel loses its low bits",
         {40, 1, 1, 32, 3, {}, {0xFFFF0000, 0xFF00, 0xFF}, bytes({0x34, 0x12, 0xCD, 0xAB})},
         {0xAB1234}},
        {"top-down rows", {40, 1, -2, 24, 0, {}, {}, bytes({1, 2, 3, 0, 4, 5, 6, 0})}, {0x030201, 0x060504}},
        {"OS/2 header",
         {12, 2, 1, 8, 0, {0xAABBCC, 0x112233}, {}, bytes({1, 0, 0, 0})},
         {0x112233, 0xAABBCC}},
        {"MacBinary prefix", {40, 1, 1, 24, 0, {}, {}, bytes({1, 2, 3, 0}), true}, {0x030201}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zmTestWriteFile(path("in.bmp"), build(c.bmp)));
        std::remove(path("out.png").c_str());
        ASSERT_EQ(BmpToPng(path("in.bmp").c_str(), path("out.png").c_str()), 1);
        EXPECT_EQ(decode(path("out.png")), c.expected);
    }
}

TEST_F(BmpToPngTest, CaptureFormKeepsFiveSignificantBits)
{
    ZmScreenImage screen;
    screen.width = 2;
    screen.height = 2;
    screen.rgb = {255, 0, 0, 0, 100, 0, 0, 0, 255, 8, 16, 24};
    ASSERT_TRUE(zmTestWriteFile(path("cap.bmp"), zmBmpFromImage(screen)));
    ASSERT_EQ(BmpToPng(path("cap.bmp").c_str(), path("cap.png").c_str()), 1);
    // 100 keeps 12 of 31 steps: 99; 8, 16 and 24 keep 1, 2 and 3 steps: 8, 16, 25.
    EXPECT_EQ(decode(path("cap.png")), (std::vector<uint32_t>{0xFF0000, 0x006300, 0x0000FF, 0x081019}));
    EXPECT_EQ(sbit(zmTestReadFile(path("cap.png"))), bytes({5, 5, 5}));

    // Eight bits a channel need no such chunk.
    ASSERT_TRUE(zmTestWriteFile(path("full.bmp"), build({40, 1, 1, 24, 0, {}, {}, bytes({1, 2, 3, 0})})));
    ASSERT_EQ(BmpToPng(path("full.bmp").c_str(), path("full.png").c_str()), 1);
    EXPECT_EQ(sbit(zmTestReadFile(path("full.png"))), "");
}

TEST_F(BmpToPngTest, BrokenOrForeignFilesMakeNoPng)
{
    std::string good =
        build({40, 2, 2, 24, 0, {}, {}, bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0})});
    const struct {
        const char *name;
        std::string file;
    } kCases[] = {
        {"not a BMP", "hello, this is plain text and nothing else at all, surely long enough"},
        {"empty", ""},
        {"truncated in the pixels", good.substr(0, good.size() - 3)},
        {"truncated in the header", good.substr(0, 30)},
        {"header size too large", build({200, 1, 1, 24, 0, {}, {}, bytes({1, 2, 3, 0})})},
        {"3 bits a pixel", build({40, 1, 1, 3, 0, {0}, {}, bytes({0, 0, 0, 0})})},
        {"unknown compression", build({40, 1, 1, 24, 9, {}, {}, bytes({1, 2, 3, 0})})},
        {"RLE8 at 24 bits", build({40, 1, 1, 24, 1, {}, {}, bytes({1, 2, 3, 0})})},
        {"zero width", build({40, 0, 1, 24, 0, {}, {}, bytes({1, 2, 3, 0})})},
        {"far beyond the size cap", build({40, 100000, 100000, 24, 0, {}, {}, bytes({1, 2, 3, 0})})},
        {"sizes whose product passes 64 bits",
         build({40, 0x7fffffff, 0x7fffffff, 32, 0, {}, {}, bytes({1, 2, 3, 0})})},
        {"run-length data that stops early", build({40, 4, 2, 8, 1, {0, 0xFFFFFF}, {}, bytes({2, 1, 0})})},
        {"absolute run past the end", build({40, 4, 1, 8, 1, {0, 0xFFFFFF}, {}, bytes({0, 200, 1, 1})})},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zmTestWriteFile(path("bad.bmp"), c.file));
        EXPECT_EQ(BmpToPng(path("bad.bmp").c_str(), path("bad.png").c_str()), 0);
        EXPECT_FALSE(zmTestReadFile(path("bad.png")).size()) << "a PNG was made";
        ZmBmpImage image;
        EXPECT_EQ(
            zmBmpReadMemory(reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size(), "mem", &image),
            0);
        EXPECT_TRUE(image.pixels.empty() && image.rows.empty() && image.palette.empty());
    }
    EXPECT_EQ(BmpToPng(path("missing.bmp").c_str(), path("bad.png").c_str()), 0);
}

TEST_F(BmpToPngTest, TallPicturesStreamsAndLowerCaps)
{
    // Past libpng's default limit of a million rows: one white pixel in the bottom row.
    std::string tall = build({40, 1, 1000001, 4, 2, {0, 0xFFFFFF}, {}, bytes({1, 0x10, 0, 1})});
    ASSERT_TRUE(zmTestWriteFile(path("tall.bmp"), tall));
    ASSERT_EQ(BmpToPng(path("tall.bmp").c_str(), path("tall.png").c_str()), 1);
    // libpng's own reader keeps that limit: the header and the end chunk tell.
    std::string png = zmTestReadFile(path("tall.png"));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\0\1\0\x0f\x42\x41", 12));
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");

    // The file is the stream's bytes.
    std::string small = build({40, 2, 1, 24, 0, {}, {}, bytes({1, 2, 3, 4, 5, 6, 0, 0})});
    const auto *data = reinterpret_cast<const uint8_t *>(small.data());
    ZmBmpImage image;
    ASSERT_EQ(zmBmpReadMemory(data, small.size(), "mem", &image), 1);
    char *stream = nullptr;
    size_t streamSize = 0;
    FILE *f = open_memstream(&stream, &streamSize);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zmPngWriteStream(f, "mem", &image), 1);
    std::fclose(f);
    std::string streamed(stream, streamSize);
    std::free(stream);
    EXPECT_TRUE(image.pixels.empty());
    ASSERT_EQ(zmBmpReadMemory(data, small.size(), "mem", &image), 1);
    ASSERT_EQ(WritePng(path("small.png").c_str(), &image), 1);
    EXPECT_EQ(zmTestReadFile(path("small.png")), streamed);

    // A cap of the caller's only lowers the reader's own: 8 bytes of pixels here.
    EXPECT_EQ(zmBmpReadMemory(data, small.size(), "mem", &image, 8), 1);
    EXPECT_EQ(zmBmpReadMemory(data, small.size(), "mem", &image, 7), 0);
    std::string huge = build({40, 100000, 100000, 24, 0, {}, {}, bytes({1, 2, 3, 0})});
    EXPECT_EQ(zmBmpReadMemory(reinterpret_cast<const uint8_t *>(huge.data()), huge.size(), "mem", &image,
                              INT64_MAX),
              0);
}

TEST_F(BmpToPngTest, ExistingPicturesAreKeptAsBackups)
{
    std::string png = path("shot.png");
    EXPECT_EQ(BackupExisting(png.c_str()), 0); // nothing there
    ASSERT_TRUE(zmTestWriteFile(path("in.bmp"), build({40, 1, 1, 24, 0, {}, {}, bytes({1, 2, 3, 0})})));
    for (const char *old : {"first", "second", "third"}) {
        ASSERT_TRUE(zmTestWriteFile(png, old));
        ASSERT_EQ(BmpToPng(path("in.bmp").c_str(), png.c_str()), 1);
    }
    EXPECT_EQ(zmTestReadFile(png + ".bak"), "first");
    EXPECT_EQ(zmTestReadFile(png + ".000"), "second");
    EXPECT_EQ(zmTestReadFile(png + ".001"), "third");
    EXPECT_EQ(decode(png), std::vector<uint32_t>{0x030201});

    // With every name taken the picture stays where it is.
    std::string full = path("full.png");
    ASSERT_TRUE(zmTestWriteFile(full, "x") && zmTestWriteFile(full + ".bak", "b"));
    for (int i = 0; i <= 999; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, ".%03d", i);
        ASSERT_TRUE(zmTestWriteFile(full + n, ""));
    }
    EXPECT_EQ(BackupExisting(full.c_str()), -1);
    EXPECT_EQ(zmTestReadFile(full), "x");
}
