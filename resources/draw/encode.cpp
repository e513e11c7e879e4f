#include "encode.h"

#include <zlib.h>

#include <cstddef>
#include <stdexcept>

namespace draw {
namespace {

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Put32BigEndian(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// BITMAPINFOHEADER; an icon's height counts the colour rows and the mask rows together.
void PutInfoHeader(Bytes& out, int width, int height, int bitCount, std::uint32_t imageSize) {
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1); // planes
    Put16(out, static_cast<std::uint32_t>(bitCount));
    Put32(out, 0); // BI_RGB
    Put32(out, imageSize);
    Put32(out, 0); // biXPelsPerMeter
    Put32(out, 0); // biYPelsPerMeter
    Put32(out, 0); // colours used
    Put32(out, 0); // important colours
}

void PutChunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The chunk's CRC covers its type and its data.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), out.data() + start, static_cast<uInt>(out.size() - start));
    Put32BigEndian(out, static_cast<std::uint32_t>(crc));
}

// A zlib stream (RFC 1950) of the rows, at zlib's best compression.
Bytes Zlib(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib cannot compress the picture");
    out.resize(size);
    return out;
}

// The rows, each after its filter byte. No filter: on the icon's flat colours the repeats are
// longer in the pixels themselves than in any difference of them.
Bytes Rows(const RgbaImage& image) {
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    const std::size_t rows = static_cast<std::size_t>(image.height);
    Bytes raw;
    raw.reserve((row + 1) * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        raw.push_back(0); // filter: none
        const auto begin = image.rgba.begin() + static_cast<std::ptrdiff_t>(row * y);
        raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
    }
    return raw;
}

} // namespace

Bytes EncodeBmp24(const Canvas& canvas) {
    const int w = canvas.Width(), h = canvas.Height();
    const int stride = (w * 3 + 3) / 4 * 4;
    const auto imageSize = static_cast<std::uint32_t>(stride * h);
    Bytes out;
    out.reserve(54 + imageSize);
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + imageSize); // file size
    Put32(out, 0);              // reserved
    Put32(out, 54);             // offset of the pixels
    PutInfoHeader(out, w, h, 24, imageSize);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = canvas.At(x, y);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
        }
        for (int pad = w * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    return out;
}

Bytes EncodePng(const RgbaImage& image) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32BigEndian(header, static_cast<std::uint32_t>(image.width));
    Put32BigEndian(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, adaptive, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", Zlib(Rows(image)));
    PutChunk(out, "IEND", {});
    return out;
}

Bytes EncodeIco(const std::vector<RgbaImage>& images) {
    std::vector<Bytes> entries;
    for (const RgbaImage& image : images) {
        // From 256 pixels on, the image is a PNG, as Windows (since Vista) takes it.
        if (image.width >= 256) {
            entries.push_back(EncodePng(image));
            continue;
        }
        const int w = image.width, h = image.height;
        const int maskStride = (w + 31) / 32 * 4;
        const auto colourBytes = static_cast<std::uint32_t>(w * h * 4);
        const auto maskBytes = static_cast<std::uint32_t>(maskStride * h);
        Bytes e;
        PutInfoHeader(e, w, 2 * h, 32, colourBytes + maskBytes);
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = &image.rgba[static_cast<std::size_t>((y * w + x) * 4)];
                e.insert(e.end(), {p[2], p[1], p[0], p[3]});
            }
        }
        // The AND mask: set where the image is fully transparent, for displays without alpha.
        for (int y = h - 1; y >= 0; --y) {
            Bytes row(static_cast<std::size_t>(maskStride), 0);
            for (int x = 0; x < w; ++x)
                if (image.rgba[static_cast<std::size_t>((y * w + x) * 4 + 3)] == 0)
                    row[static_cast<std::size_t>(x / 8)] |=
                        static_cast<std::uint8_t>(0x80 >> (x % 8));
            e.insert(e.end(), row.begin(), row.end());
        }
        entries.push_back(std::move(e));
    }
    Bytes out;
    Put16(out, 0); // reserved
    Put16(out, 1); // icon
    Put16(out, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(images[i].width)); // 256 is written 0
        out.push_back(static_cast<std::uint8_t>(images[i].height));
        out.push_back(0); // no palette
        out.push_back(0); // reserved
        Put16(out, 1);    // planes
        Put16(out, 32);   // bits a pixel
        Put32(out, static_cast<std::uint32_t>(entries[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const Bytes& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

} // namespace draw
