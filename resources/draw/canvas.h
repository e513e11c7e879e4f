#pragma once

#include <cstdint>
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
    bool Contains(Pt p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
    Box Grown(int by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
    bool Overlaps(const Box& o) const {
        return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
};

// An opaque colour picture, drawn pixel by pixel without smoothing, so every line is as crisp
// as the grid allows. Drawing outside the picture is clipped.
class Canvas {
public:
    Canvas(int width, int height, Rgb background);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Rgb At(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }

    void Set(int x, int y, Rgb colour);
    // Straight lines, ends included; any direction (Bresenham).
    void Line(Pt a, Pt b, Rgb colour);
    void Rect(Box box, Rgb colour);
    void FillRect(Box box, Rgb colour);
    // A filled convex or concave polygon: pixels whose centres lie inside.
    void FillPolygon(const std::vector<Pt>& corners, Rgb colour);

private:
    int width_, height_;
    std::vector<Rgb> pixels_;
};

} // namespace draw
