#include "common/bmpcapture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/testenv.h"
#include "tests/support/xvfb.h"

namespace
{

uint32_t u32(const std::string &b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t u16(const std::string &b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

} // namespace

TEST(BmpCapture, WindowAndScreenUnderXvfb)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    ZmXvfb x;
    ASSERT_TRUE(x.start());
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // A 10x5 window of pure red at (20, 10): 5-5-5 red is 0x7C00.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 10, 10, 5, 0, 0, 0xFF0000);
    XMapWindow(d, w);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ZmTempDir dir;
    ASSERT_EQ(zmCaptureScreenToBmp(dir.sub("w.bmp").c_str(), w), 1);
    std::string b = zmTestReadFile(dir.sub("w.bmp"));
    const uint32_t row = 20; // 10 pixels of 2 bytes, already a multiple of 4
    ASSERT_EQ(b.size(), 54 + row * 5);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(u32(b, 2), b.size());
    EXPECT_EQ(u32(b, 6), 0u);
    EXPECT_EQ(u32(b, 10), 54u) << "no palette on a true-colour display";
    EXPECT_EQ(u32(b, 14), 40u);
    EXPECT_EQ(u32(b, 18), 10u);
    EXPECT_EQ(u32(b, 22), 5u) << "positive height: rows bottom-up";
    EXPECT_EQ(u16(b, 26), 1);
    EXPECT_EQ(u16(b, 28), 16);
    EXPECT_EQ(u32(b, 30), 0u);
    EXPECT_EQ(u32(b, 34), row * 5);
    for (size_t at = 54; at < b.size(); at += 2)
        ASSERT_EQ(u16(b, at), 0x7C00) << at;
    // The whole screen: 100 pixels make rows of 200 bytes.
    ASSERT_EQ(zmCaptureScreenToBmp(dir.sub("s.bmp").c_str(), 0), 1);
    std::string s = zmTestReadFile(dir.sub("s.bmp"));
    EXPECT_EQ(u32(s, 18), 100u);
    EXPECT_EQ(u32(s, 22), 60u);
    EXPECT_EQ(s.size(), 54u + 200 * 60);
    // Row 10 from the top is row 49 from the bottom; pixel 20 is red there.
    EXPECT_EQ(u16(s, 54 + 49 * 200 + 2 * 20), 0x7C00);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    // A window that does not exist writes nothing.
    EXPECT_EQ(zmCaptureScreenToBmp(dir.sub("none.bmp").c_str(), 0x7fffff), 0);
    EXPECT_FALSE(access(dir.sub("none.bmp").c_str(), F_OK) == 0);
    EXPECT_EQ(zmCaptureScreenToBmp((dir.sub("nodir") + "/x.bmp").c_str(), 0), 0);
}
