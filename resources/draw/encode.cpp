#include "encode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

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

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutChunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32BigEndian(out, Crc32(out.data() + start, out.size() - start));
}

// Deflate (RFC 1951) with the fixed Huffman codes: repeats found through hash chains over the
// 32 KiB window, the rest as literals, all in one block. The icons are flat colours on a clear
// background, so the repeats carry nearly all of the saving.
class Deflater {
public:
    explicit Deflater(const Bytes& raw) : Raw(raw) {}

    Bytes Run() {
        std::vector<std::int32_t> head(HashSize, -1);
        std::vector<std::int32_t> previous(Raw.size(), -1);
        const auto insert = [&](std::size_t at) {
            if (at + MinMatch > Raw.size())
                return;
            const std::uint32_t h = Hash(at);
            previous[at] = head[h];
            head[h] = static_cast<std::int32_t>(at);
        };
        PutBits(1, 1); // the last block
        PutBits(1, 2); // fixed codes
        std::size_t pos = 0;
        while (pos < Raw.size()) {
            std::size_t best = 0, distance = 0;
            if (pos + MinMatch <= Raw.size()) {
                int chain = MaxChain;
                for (std::int32_t at = head[Hash(pos)]; at >= 0 && chain-- > 0;
                     at = previous[static_cast<std::size_t>(at)]) {
                    const std::size_t from = static_cast<std::size_t>(at);
                    if (pos - from > Window)
                        break;
                    const std::size_t n = MatchLength(from, pos);
                    if (n > best) {
                        best = n;
                        distance = pos - from;
                        if (n == MaxMatch)
                            break;
                    }
                }
            }
            if (best >= MinMatch) {
                PutLength(best);
                PutDistance(distance);
                for (std::size_t i = 0; i < best; ++i)
                    insert(pos + i);
                pos += best;
            } else {
                PutLiteral(Raw[pos]);
                insert(pos);
                ++pos;
            }
        }
        PutLiteral(256); // end of block
        if (BitCount > 0)
            Out.push_back(static_cast<std::uint8_t>(BitBuffer));
        return std::move(Out);
    }

private:
    static constexpr std::size_t MinMatch = 3, MaxMatch = 258, Window = 32768;
    static constexpr std::uint32_t HashSize = 1u << 15;
    static constexpr int MaxChain = 256;

    std::uint32_t Hash(std::size_t at) const {
        const std::uint32_t v = static_cast<std::uint32_t>(Raw[at]) << 16 |
                                static_cast<std::uint32_t>(Raw[at + 1]) << 8 | Raw[at + 2];
        return (v * 2654435761u) >> 17;
    }

    std::size_t MatchLength(std::size_t from, std::size_t pos) const {
        const std::size_t limit = std::min(MaxMatch, Raw.size() - pos);
        std::size_t n = 0;
        while (n < limit && Raw[from + n] == Raw[pos + n])
            ++n;
        return n;
    }

    // Extra bits and data bits go out least significant bit first.
    void PutBits(std::uint32_t value, int count) {
        BitBuffer |= value << BitCount;
        BitCount += count;
        while (BitCount >= 8) {
            Out.push_back(static_cast<std::uint8_t>(BitBuffer));
            BitBuffer >>= 8;
            BitCount -= 8;
        }
    }

    // Huffman codes go out most significant bit first.
    void PutCode(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        PutBits(reversed, length);
    }

    // The fixed literal/length code (RFC 1951, 3.2.6).
    void PutLiteral(std::uint32_t symbol) {
        if (symbol < 144)
            PutCode(0x30 + symbol, 8);
        else if (symbol < 256)
            PutCode(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            PutCode(symbol - 256, 7);
        else
            PutCode(0xC0 + symbol - 280, 8);
    }

    void PutLength(std::size_t length) {
        static constexpr std::uint16_t base[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::size_t code = std::size(base) - 1;
        while (base[code] > length)
            --code;
        PutLiteral(static_cast<std::uint32_t>(257 + code));
        PutBits(static_cast<std::uint32_t>(length - base[code]), extra[code]);
    }

    void PutDistance(std::size_t distance) {
        static constexpr std::uint16_t base[] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        std::size_t code = std::size(base) - 1;
        while (base[code] > distance)
            --code;
        PutCode(static_cast<std::uint32_t>(code), 5);
        PutBits(static_cast<std::uint32_t>(distance - base[code]),
                code < 4 ? 0 : static_cast<int>(code / 2 - 1));
    }

    const Bytes& Raw;
    Bytes Out;
    std::uint32_t BitBuffer = 0;
    int BitCount = 0;
};

// zlib stream (RFC 1950) of one deflate block.
Bytes Zlib(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    const Bytes deflated = Deflater(raw).Run();
    out.insert(out.end(), deflated.begin(), deflated.end());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32BigEndian(out, (b << 16) | a);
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
