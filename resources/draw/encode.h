#pragma once

#include "canvas.h"

#include <cstdint>
#include <vector>

namespace draw {

using Bytes = std::vector<std::uint8_t>;

// A picture with straight (not premultiplied) alpha, rows from the top, 4 bytes a pixel in the
// order red, green, blue, alpha.
struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Windows bitmap: 54-byte header (BITMAPFILEHEADER + BITMAPINFOHEADER), 24 bits a pixel,
// BI_RGB (no compression), no resolution recorded, rows bottom-up padded to 4 bytes.
Bytes EncodeBmp24(const Canvas& canvas);

// PNG, 8-bit RGBA, unfiltered rows compressed by zlib at its best level. Throws
// std::runtime_error when zlib cannot (it has no memory).
Bytes EncodePng(const RgbaImage& image);

// Windows icon file: one 32-bit BGRA image (and its AND mask) per entry below 256 pixels, a PNG
// for 256.
Bytes EncodeIco(const std::vector<RgbaImage>& images);

} // namespace draw
