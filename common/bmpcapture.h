// A screen capture into a BMP file, as the sister line's commands keep it:
// 16 bits a pixel in the 5-5-5 layout (bit 15 unused, then red, green,
// blue), rows bottom-up and padded to 4 bytes, no compression, with the
// display's palette (none on a true-colour display) before the pixels.
//   zmCaptureScreenToBmp   the desktop (window 0) or a window's area
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/screen.h"

// 1 when the file was written; 0 when it cannot be created or the screen
// cannot be read (the file is then removed).
int zmCaptureScreenToBmp(const char *file, uint64_t window);
// The BMP bytes of an image (tests, and callers that keep it in memory).
std::string zmBmpFromImage(const ZmScreenImage &image);
