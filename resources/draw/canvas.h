#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace draw {

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
    friend bool operator==(Rgb, Rgb) = default;
};

struct Pt {
    int x = 0, y = 0;
    friend bool operator==(Pt, Pt) = default;
    friend auto operator<=>(Pt, Pt) = default;
};

// A box of pixels, both corners included.
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    Box Grown(int by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
    bool Overlaps(const Box& o) const {
        return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
};

// An opaque colour picture, drawn pixel by pixel without smoothing, so every line is as crisp
// as the grid allows. Pixels outside the picture are ignored.
class Canvas {
public:
    Canvas(int width, int height, Rgb background)
        : width_(width), height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    Rgb At(int x, int y) const { return pixels_[Index(x, y)]; }
    void Set(int x, int y, Rgb colour) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[Index(x, y)] = colour;
    }

private:
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y * width_ + x); }

    int width_, height_;
    std::vector<Rgb> pixels_;
};

// Visits each pixel of the straight line from `a` to `b`, both ends included (Bresenham).
template <typename Visit> void ForEachLinePixel(Pt a, Pt b, Visit&& visit) {
    const int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    const int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    for (Pt p = a;;) {
        visit(p.x, p.y);
        if (p == b)
            return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

// Visits each pixel whose centre lies inside the polygon (even-odd rule).
template <typename Visit> void ForEachPolygonPixel(const std::vector<Pt>& corners, Visit&& visit) {
    if (corners.size() < 3)
        return;
    int top = corners.front().y, bottom = top;
    for (Pt p : corners) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Coordinates doubled, so that pixel centres (x + 0.5) are whole numbers; an edge crossing
    // is rounded to the nearest of them, which keeps small arrowheads solid.
    for (int y = top; y <= bottom; ++y) {
        const int sy = 2 * y + 1;
        std::vector<int> crossings;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Pt a = corners[i], b = corners[(i + 1) % corners.size()];
            const int ya = 2 * a.y + 1, yb = 2 * b.y + 1;
            if ((ya <= sy) == (yb <= sy))
                continue;
            const double t = static_cast<double>(sy - ya) / (yb - ya);
            crossings.push_back(static_cast<int>((2.0 * a.x + 1) + t * (2.0 * (b.x - a.x)) + 0.5));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2)
            for (int x = crossings[i] / 2; 2 * x + 1 <= crossings[i + 1]; ++x)
                if (2 * x + 1 >= crossings[i])
                    visit(x, y);
    }
}

} // namespace draw
