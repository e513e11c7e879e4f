#include "canvas.h"

#include <algorithm>
#include <cstdlib>

namespace draw {

Canvas::Canvas(int width, int height, Rgb background)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background) {}

void Canvas::Set(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    pixels_[static_cast<std::size_t>(y * width_ + x)] = colour;
}

void Canvas::Line(Pt a, Pt b, Rgb colour) {
    const int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    const int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    for (Pt p = a;;) {
        Set(p.x, p.y, colour);
        if (p == b)
            break;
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

void Canvas::Rect(Box box, Rgb colour) {
    Line({box.x0, box.y0}, {box.x1, box.y0}, colour);
    Line({box.x0, box.y1}, {box.x1, box.y1}, colour);
    Line({box.x0, box.y0}, {box.x0, box.y1}, colour);
    Line({box.x1, box.y0}, {box.x1, box.y1}, colour);
}

void Canvas::FillRect(Box box, Rgb colour) {
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            Set(x, y, colour);
}

void Canvas::FillPolygon(const std::vector<Pt>& corners, Rgb colour) {
    if (corners.size() < 3)
        return;
    int top = corners.front().y, bottom = top;
    for (Pt p : corners) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Even-odd rule on pixel centres, scanning each row at y + 0.5 (doubled to stay integral).
    for (int y = top; y <= bottom; ++y) {
        std::vector<int> crossings; // doubled x of each edge crossing
        const int sy2 = 2 * y + 1;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Pt a = corners[i], b = corners[(i + 1) % corners.size()];
            const int ya = 2 * a.y + 1, yb = 2 * b.y + 1; // doubled, on pixel centres
            if ((ya <= sy2) == (yb <= sy2))
                continue;
            // x at the crossing, doubled, on pixel centres: 2x+1.
            const double t = static_cast<double>(sy2 - ya) / (yb - ya);
            const double xc = (2.0 * a.x + 1) + t * (2.0 * (b.x - a.x));
            crossings.push_back(static_cast<int>(xc + 0.5));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // Pixels whose doubled centre 2x+1 lies within [c0, c1].
            const int x0 = (crossings[i]) / 2;
            const int x1 = (crossings[i + 1] - 1) / 2;
            for (int x = x0; x <= x1; ++x)
                if (2 * x + 1 >= crossings[i] && 2 * x + 1 <= crossings[i + 1])
                    Set(x, y, colour);
        }
    }
}

} // namespace draw
