// An image file decoded by an independent decoder (Pillow, through tests/viewer/decode_image.py)
// into 8-bit RGB rows, top row first.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TestUtil.h"

namespace testutil
{
struct DecodedImage
{
    std::string format;  // "PNG", "JPEG", "BMP"
    int width = 0, height = 0;
    std::string pixels;  // 3 bytes a pixel

    // Channel c (0 R, 1 G, 2 B) of the pixel in column x of row y (from the top).
    int At(int x, int y, int c) const { return (unsigned char)pixels[((size_t)y * width + x) * 3 + c]; }
};

// Decodes the file; the raw pixels pass through a file next to it in the directory.
inline DecodedImage Decode(const TempDir& dir, const std::string& file)
{
    DecodedImage d;
    const std::string raw = dir / "decoded.raw";
    const CommandResult r = RunPython("viewer/decode_image.py", {file, raw});
    EXPECT_EQ(r.status, 0) << r.err;
    char format[64] = {0}, mode[64] = {0};
    EXPECT_EQ(std::sscanf(r.out.c_str(), "%63s %63s %d %d", format, mode, &d.width, &d.height), 4) << r.out;
    d.format = format;
    d.pixels = ReadFile(raw);
    if (d.pixels.size() != (size_t)d.width * d.height * 3) ADD_FAILURE() << "short decode of " << file;
    return d;
}
}  // namespace testutil
