#include "icon.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace draw {
namespace {

struct Colour {
    double r, g, b;
};

constexpr Colour Red{216, 38, 43};
constexpr Colour DarkRed{122, 16, 20};
constexpr Colour LightRed{240, 112, 112};
constexpr Colour Lilac{241, 234, 251};      // the barrel: pale white-lilac
constexpr Colour LilacShade{214, 202, 236}; // its lower side
constexpr Colour LilacEdge{139, 121, 179};

struct Vec {
    double x, y;
};

// The marker's own frame: s runs along it from the tip (0) to the cap's end (1); t across it,
// positive towards the lower right. All lengths are fractions of the icon's side.
constexpr Vec Tip{0.10, 0.78};
constexpr Vec End{0.92, 0.08};

struct Local {
    double s, t; // s as a fraction of the marker's length; t in icon sides
};

Local ToLocal(Vec p) {
    const double dx = End.x - Tip.x, dy = End.y - Tip.y;
    const double length = std::hypot(dx, dy);
    const double ux = dx / length, uy = dy / length;
    const double rx = p.x - Tip.x, ry = p.y - Tip.y;
    return {(rx * ux + ry * uy) / length, rx * -uy + ry * ux};
}

double MarkerLength() {
    return std::hypot(End.x - Tip.x, End.y - Tip.y);
}

// A layer: where it covers, grown by `grow` (in icon sides; negative shrinks), and what colour
// it has there. An outlined part is an outline layer grown by half the outline width under a
// fill layer shrunk by as much.
struct Layer {
    std::function<bool(Vec, double grow)> covers;
    std::function<Colour(Vec)> colour;
    double grow;
};

// A band of the marker from s0 to s1 whose half-width runs from w0 to w1.
bool InBand(Local l, double s0, double s1, double w0, double w1, double grow) {
    const double len = MarkerLength();
    const double g = grow / len;
    if (l.s < s0 - g || l.s > s1 + g)
        return false;
    const double f = std::clamp((l.s - s0) / (s1 - s0), 0.0, 1.0);
    return std::abs(l.t) <= w0 + (w1 - w0) * f + grow;
}

// A band with a rounded far end.
bool InRoundedBand(Local l, double s0, double s1, double w, double grow) {
    const double len = MarkerLength();
    const double r = w + grow;
    const double sEnd = s1 - w / len; // where the rounding starts
    if (l.s < s0 - grow / len)
        return false;
    if (l.s <= sEnd)
        return std::abs(l.t) <= r;
    const double ds = (l.s - sEnd) * len;
    return ds * ds + l.t * l.t <= r * r;
}

double DistanceToSegment(Vec p, Vec a, Vec b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double f =
        std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + f * vx), p.y - (a.y + f * vy));
}

} // namespace

RgbaImage DrawIcon(int size) {
    // Proportions for the large sizes, with floors in pixels so that the tip and the stroke
    // still read at 16 pixels.
    const double px = 1.0 / size;            // one pixel, in icon sides
    const double edge = std::max(px, 0.028); // outline width
    const double strokeHalf = std::max(1.0 * px, 0.045);
    const double amplitude = std::max(1.6 * px, 0.06);
    const double nibEnd = std::max(0.10, 3.0 * px / MarkerLength());
    const double collarEnd = nibEnd + 0.10, barrelEnd = 0.62, capStart = 0.58;
    const double nibTip = std::max(0.022, 0.7 * px), nibBase = std::max(0.05, 1.4 * px);
    const double barrel = std::max(0.13, 2.6 * px), cap = std::max(0.145, 2.9 * px);

    // The wavy stroke, from the tip out to the right.
    std::vector<Vec> wave;
    for (int i = 0; i <= 64; ++i) {
        const double f = i / 64.0;
        const double x = Tip.x + f * (0.95 - Tip.x);
        const double y = 0.875 -
                         amplitude * std::sin(f * 2.6 * 3.14159265358979) * (0.35 + 0.65 * f) -
                         (1 - f) * (1 - f) * (0.875 - Tip.y - 0.02);
        wave.push_back({x, y});
    }
    auto onWave = [&](Vec p, double) {
        for (std::size_t i = 0; i + 1 < wave.size(); ++i)
            if (DistanceToSegment(p, wave[i], wave[i + 1]) <= strokeHalf)
                return true;
        return false;
    };

    auto l = [](Vec p) { return ToLocal(p); };
    auto flat = [](Colour c) { return [c](Vec) { return c; }; };

    const std::vector<Layer> layers = {
        {onWave, flat(Red), 0},
        // The tip.
        {[&](Vec p, double g) { return InBand(l(p), 0.0, nibEnd + 0.01, nibTip, nibBase, g); },
         flat(DarkRed), edge / 2},
        {[&](Vec p, double g) { return InBand(l(p), 0.0, nibEnd + 0.01, nibTip, nibBase, g); },
         flat(Red), -edge / 2},
        // The barrel's cone and the barrel.
        {[&](Vec p, double g) {
             return InBand(l(p), nibEnd, collarEnd, nibBase + 0.01, barrel, g) ||
                    InBand(l(p), collarEnd, barrelEnd, barrel, barrel, g);
         },
         flat(LilacEdge), edge / 2},
        {[&](Vec p, double g) {
             return InBand(l(p), nibEnd, collarEnd, nibBase + 0.01, barrel, g) ||
                    InBand(l(p), collarEnd, barrelEnd, barrel, barrel, g);
         },
         [&](Vec p) { return l(p).t > 0.35 * barrel ? LilacShade : Lilac; }, -edge / 2},
        // The cap, with a highlight along its upper side.
        {[&](Vec p, double g) { return InRoundedBand(l(p), capStart, 1.0, cap, g); }, flat(DarkRed),
         edge / 2},
        {[&](Vec p, double g) { return InRoundedBand(l(p), capStart, 1.0, cap, g); },
         [&](Vec p) {
             const double t = l(p).t;
             return t < -0.25 * cap && t > -0.6 * cap ? LightRed : Red;
         },
         -edge / 2},
    };

    // Each pixel is sampled on an 8 x 8 grid; a sample takes the colour of the topmost layer
    // covering it, and the pixel's alpha is the share of samples covered.
    constexpr int n = 8;
    RgbaImage image{size, size,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    const Vec p{(x + (sx + 0.5) / n) * px, (y + (sy + 0.5) / n) * px};
                    const Layer* top = nullptr;
                    for (const Layer& layer : layers)
                        if (layer.covers(p, layer.grow))
                            top = &layer;
                    if (!top)
                        continue;
                    const Colour c = top->colour(p);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            }
            std::uint8_t* out = &image.rgba[static_cast<std::size_t>((y * size + x) * 4)];
            if (a > 0) {
                out[0] = static_cast<std::uint8_t>(std::lround(r / a));
                out[1] = static_cast<std::uint8_t>(std::lround(g / a));
                out[2] = static_cast<std::uint8_t>(std::lround(b / a));
            }
            out[3] = static_cast<std::uint8_t>(std::lround(255.0 * a / (n * n)));
        }
    }
    return image;
}

} // namespace draw
