// Screen capture, as GDI copies the desktop or a window into a bitmap: the
// X display of $DISPLAY stands for the desktop, its windows for Windows'
// windows.
//   zmPlatCaptureScreen   the whole screen (window 0) or a window's area
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZmScreenImage {
    int width = 0;
    int height = 0;
    // Top row first, three bytes a pixel: red, green, blue.
    std::vector<uint8_t> rgb;
    // The display's palette as 0x00RRGGBB, empty for a true-colour display
    // (the palette size Windows reports is then 0).
    std::vector<uint32_t> palette;
};

// 1 and the image; 0 with an English text when there is no display, the
// window does not exist or its contents cannot be read (not viewable).
int zmPlatCaptureScreen(uint64_t window, ZmScreenImage *out, std::string *err);
