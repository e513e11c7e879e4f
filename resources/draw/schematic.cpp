// The adapter's schematic: a level converter and two PNP pull-down transistors between the PC's
// serial port and a 24LCxxx EEPROM, drawn pixel by pixel at the size the info window shows it.
//
// Everything is placed on a 10-pixel grid where it can be. Each part records its pins and each
// wire its points, so that the finished drawing can be read back as a netlist and checked for
// drafting faults (drafting.h).
#include "schematic.h"

#include "drafting.h"
#include "pixelfont.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace draw {
namespace {

enum class Side { Left, Right, Top, Bottom };

// The drawing surface: inks pixels, remembers which kind of ink went where, and keeps the pins,
// wires, dots and labels for the read-back.
class Sheet {
public:
    explicit Sheet(SchematicDrawing& out) : out_(out), canvas_(out.picture) {
        record_.layers.assign(static_cast<std::size_t>(SchematicWidth * SchematicHeight), 0);
    }

    // --- ink -------------------------------------------------------------------------------

    void Plot(int x, int y, Rgb colour, std::uint8_t layer) {
        if (x < 0 || y < 0 || x >= SchematicWidth || y >= SchematicHeight) {
            Problem("ink outside the picture at " + Where({x, y}));
            return;
        }
        canvas_.Set(x, y, colour);
        record_.layers[SheetRecord::Index(x, y)] |= layer;
    }

    void Line(Pt a, Pt b, Rgb colour, std::uint8_t layer) {
        ForEachLinePixel(a, b, [&](int x, int y) { Plot(x, y, colour, layer); });
    }

    void SymLine(Pt a, Pt b) { Line(a, b, SymbolInk, kSymbol); }
    void SymRect(Box b) {
        SymLine({b.x0, b.y0}, {b.x1, b.y0});
        SymLine({b.x0, b.y1}, {b.x1, b.y1});
        SymLine({b.x0, b.y0}, {b.x0, b.y1});
        SymLine({b.x1, b.y0}, {b.x1, b.y1});
    }
    void SymFill(Box b) {
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                Plot(x, y, SymbolInk, kSymbol);
    }
    void SymPolygon(const std::vector<Pt>& corners) {
        ForEachPolygonPixel(corners, [&](int x, int y) { Plot(x, y, SymbolInk, kSymbol); });
    }

    // A grey frame `thickness` pixels wide, drawn inwards from `outer`.
    void Frame(Box outer, int thickness) {
        for (int t = 0; t < thickness; ++t) {
            const Box b = outer.Grown(-t);
            for (int x = b.x0; x <= b.x1; ++x) {
                Plot(x, b.y0, LetterInk, kFrame);
                Plot(x, b.y1, LetterInk, kFrame);
            }
            for (int y = b.y0; y <= b.y1; ++y) {
                Plot(b.x0, y, LetterInk, kFrame);
                Plot(b.x1, y, LetterInk, kFrame);
            }
        }
    }

    // --- lettering ---------------------------------------------------------------------------

    Box Text(Pt topLeft, std::string_view text, FontSize size = FontSize::Small) {
        if (!CanDraw(text, size))
            Problem("no glyph for a character of \"" + std::string(text) + "\"");
        const Box box = DrawText(canvas_, topLeft, text, size, LetterInk);
        record_.texts.push_back({std::string(text), box});
        return box;
    }
    // Right edge at `right`.
    Box TextRight(int right, int top, std::string_view text, FontSize size = FontSize::Small) {
        const Box b = TextBox({0, top}, text, size);
        return Text({right - b.x1, top}, text, size);
    }
    Box TextCentred(int centre, int top, std::string_view text, FontSize size = FontSize::Small) {
        const Box b = TextBox({0, top}, text, size);
        return Text({centre - b.x1 / 2, top}, text, size);
    }

    // --- connections -------------------------------------------------------------------------

    // A pin: its stub runs from the body at `inner` out to the connection point `end`.
    void Pin(const std::string& name, Pt end, Pt inner, bool mayBeFree = false) {
        SymLine(inner, end);
        record_.pins.push_back({name, end, false, mayBeFree});
    }
    void SupplyPin(const std::string& supply, Pt end) {
        record_.pins.push_back({supply, end, true});
    }

    // A wire through `points`, each step horizontal or vertical. Its two ends are marked.
    void Wire(std::vector<Pt> points) {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const Pt a = points[i], b = points[i + 1];
            if ((a.x != b.x && a.y != b.y) || a == b)
                Problem("wire step from " + Where(a) + " to " + Where(b) + " is not straight");
            Line(a, b, WireInk, kWire);
        }
        Plot(points.front().x, points.front().y, JunctionInk, kWire);
        Plot(points.back().x, points.back().y, JunctionInk, kWire);
        record_.wires.push_back(std::move(points));
    }

    // A junction dot: five pixels across, corners left out.
    void Dot(Pt p) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (std::abs(dx) + std::abs(dy) <= 3)
                    Plot(p.x + dx, p.y + dy, JunctionInk, kDot);
        record_.dots.push_back(p);
    }

    void Problem(std::string text) { out_.problems.push_back(std::move(text)); }

    // Reads the drawing back: nets from the wires, dots and pins, and the drafting faults.
    void Finish() { ReadBack(record_, out_); }

private:
    SchematicDrawing& out_;
    Canvas& canvas_;
    SheetRecord record_;
};

// --- parts ---------------------------------------------------------------------------------
//
// Each part letters itself: its name, value or type are placed from its own geometry, so that
// a part that moves takes its lettering with it.

// Pin stubs of chips are 10 pixels long; pin numbers stand on the stub, pin names inside.
void ChipPin(Sheet& s, const std::string& part, const std::string& number, std::string_view name,
             Side side, Pt end) {
    const std::string pin = part + "." + number;
    switch (side) {
    case Side::Left:
        s.Pin(pin, end, {end.x + 10, end.y});
        s.TextCentred(end.x + 5, end.y - 6, number, FontSize::Tiny);
        s.Text({end.x + 12, end.y - 3}, name);
        break;
    case Side::Right:
        s.Pin(pin, end, {end.x - 10, end.y});
        s.TextCentred(end.x - 5, end.y - 6, number, FontSize::Tiny);
        s.TextRight(end.x - 12, end.y - 3, name);
        break;
    case Side::Top:
        s.Pin(pin, end, {end.x, end.y + 10});
        s.Text({end.x + 2, end.y + 1}, number, FontSize::Tiny);
        s.TextCentred(end.x, end.y + 12, name);
        break;
    case Side::Bottom:
        s.Pin(pin, end, {end.x, end.y - 10});
        s.Text({end.x + 2, end.y - 6}, number, FontSize::Tiny);
        s.TextCentred(end.x, end.y - 18, name);
        break;
    }
}

// How a box-shaped part (a chip, a header) is lettered: the name above the box's left end and
// the type under it; or both above, the type ending at the box's right end; or the name alone,
// beside the box's right edge.
enum class BoxLettering { NameAboveTypeBelow, BothAbove, NameBeside };

// `raise` lifts a name that stands above the box by that many pixels more.
void LetterBox(Sheet& s, Box box, std::string_view name, std::string_view type, BoxLettering how,
               int raise = 0) {
    switch (how) {
    case BoxLettering::NameAboveTypeBelow:
        s.Text({box.x0, box.y0 - 9 - raise}, name);
        if (!type.empty())
            s.Text({box.x0, box.y1 + 3}, type);
        break;
    case BoxLettering::BothAbove:
        s.Text({box.x0, box.y0 - 9 - raise}, name);
        s.TextRight(box.x1, box.y0 - 9 - raise, type);
        break;
    case BoxLettering::NameBeside:
        s.Text({box.x1 + 4, box.y0 + 10}, name);
        break;
    }
}

// A chip's body; its pins are drawn with ChipPin.
void Chip(Sheet& s, Box body, std::string_view name, std::string_view type,
          BoxLettering how = BoxLettering::NameAboveTypeBelow) {
    s.SymRect(body);
    LetterBox(s, body, name, type, how);
}

// Resistor: a 21 x 7 box between its two leads; `a` is pin 1. A vertical one has its name and
// value beside it on `side` (Left or Right), a horizontal one its name above, its value below.
void Resistor(Sheet& s, const std::string& name, std::string_view value, Pt a, Pt b,
              Side side = Side::Top) {
    const Pt c{(a.x + b.x) / 2, (a.y + b.y) / 2};
    if (a.x == b.x) {
        const int dir = b.y > a.y ? 1 : -1;
        s.SymRect({c.x - 3, c.y - 10, c.x + 3, c.y + 10});
        s.Pin(name + ".1", a, {c.x, c.y - 10 * dir});
        s.Pin(name + ".2", b, {c.x, c.y + 10 * dir});
        if (side == Side::Left) {
            s.TextRight(c.x - 6, c.y - 8, name);
            s.TextRight(c.x - 6, c.y + 2, value);
        } else {
            s.Text({c.x + 6, c.y - 8}, name);
            s.Text({c.x + 6, c.y + 2}, value);
        }
    } else {
        const int dir = b.x > a.x ? 1 : -1;
        s.SymRect({c.x - 10, c.y - 3, c.x + 10, c.y + 3});
        s.Pin(name + ".1", a, {c.x - 10 * dir, c.y});
        s.Pin(name + ".2", b, {c.x + 10 * dir, c.y});
        s.Text({c.x - 18, c.y - 16}, name);
        s.TextCentred(c.x, c.y + 6, value);
    }
}

// Capacitor from `a` to `b`, 20 pixels apart. A plain one has two filled plates; a polarised
// one a hollow plate on its positive lead and a filled plate on the negative one. Its name and
// value stand to the left of a horizontal one, to the right of a vertical one; `raise` lifts
// them by that many pixels.
enum class Polarity { None, PositiveAtA, PositiveAtB };

void Capacitor(Sheet& s, const std::string& name, std::string_view value, Pt a, Pt b,
               Polarity polarity, int raise = 0) {
    const bool vertical = a.x == b.x;
    const Pt c{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const int dir = vertical ? (b.y > a.y ? 1 : -1) : (b.x > a.x ? 1 : -1);
    // Along the leads: t < 0 towards a. Across: u.
    auto at = [&](int t, int u) {
        return vertical ? Pt{c.x + u, c.y + t * dir} : Pt{c.x + t * dir, c.y + u};
    };
    auto plate = [&](int t0, int t1, bool hollow) {
        const Pt p = at(t0, -5), q = at(t1, 5);
        const Box box{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x),
                      std::max(p.y, q.y)};
        if (hollow)
            s.SymRect(box);
        else
            s.SymFill(box);
    };
    if (polarity == Polarity::None) {
        plate(-3, -2, false);
        plate(2, 3, false);
        s.Pin(name + ".1", a, at(-3, 0));
        s.Pin(name + ".2", b, at(3, 0));
    } else {
        const bool positiveAtA = polarity == Polarity::PositiveAtA;
        plate(-4, -2, positiveAtA);
        plate(2, 4, !positiveAtA);
        // A small plus beside the hollow plate, on the side away from the lettering.
        const Pt plus = at(positiveAtA ? -7 : 7, -6);
        s.SymLine({plus.x - 1, plus.y}, {plus.x + 1, plus.y});
        s.SymLine({plus.x, plus.y - 1}, {plus.x, plus.y + 1});
        s.Pin(name + (positiveAtA ? ".+" : ".-"), a, at(-4, 0));
        s.Pin(name + (positiveAtA ? ".-" : ".+"), b, at(4, 0));
    }
    if (vertical) {
        s.Text({c.x + 8, c.y - 7 - raise}, name);
        s.Text({c.x + 8, c.y + 3 - raise}, value);
    } else {
        const int left = std::min(a.x, b.x);
        s.TextRight(left - 4, c.y - 3 - raise, name);
        s.TextRight(left - 4, c.y + 7 - raise, value);
    }
}

// PNP transistor with its base lead coming from the left: emitter up, collector down; its name
// and type to the right of the emitter.
struct Transistor {
    Pt emitter, collector;
};

Transistor Pnp(Sheet& s, const std::string& name, std::string_view type, Pt base) {
    const int x = base.x, y = base.y;
    const Transistor t{{x + 20, y - 20}, {x + 20, y + 20}};
    s.Pin(name + ".B", base, {x + 9, y});
    s.SymFill({x + 10, y - 8, x + 11, y + 8});
    s.SymLine({x + 12, y - 4}, {x + 20, y - 12});
    s.SymLine({x + 12, y + 4}, {x + 20, y + 12});
    // The emitter's arrow points in, towards the base.
    s.SymPolygon({{x + 12, y - 4}, {x + 19, y - 7}, {x + 15, y - 11}});
    s.Pin(name + ".E", t.emitter, {x + 20, y - 12});
    s.Pin(name + ".C", t.collector, {x + 20, y + 12});
    s.Text({x + 24, y - 12}, name);
    s.Text({x + 24, y - 2}, type);
    return t;
}

// LED pointing down: anode at `anode`, cathode 24 pixels below; light arrows to the right. Its
// name and colour stand on `side` (Left, or Right beyond the arrows).
void Led(Sheet& s, const std::string& name, std::string_view colour, Pt anode, Side side) {
    const int x = anode.x, y = anode.y;
    s.Pin(name + ".A", anode, {x, y + 7});
    s.SymLine({x - 6, y + 8}, {x + 6, y + 8});
    s.SymLine({x - 6, y + 8}, {x, y + 16});
    s.SymLine({x + 6, y + 8}, {x, y + 16});
    s.SymLine({x - 6, y + 16}, {x + 6, y + 16});
    s.Pin(name + ".C", {x, y + 24}, {x, y + 17});
    for (int k = 0; k < 2; ++k) {
        const int oy = y + 11 + 4 * k;
        s.SymLine({x + 7, oy}, {x + 12, oy - 5});
        s.SymLine({x + 12, oy - 5}, {x + 9, oy - 5});
        s.SymLine({x + 12, oy - 5}, {x + 12, oy - 2});
    }
    if (side == Side::Left) {
        s.TextRight(x - 9, y + 4, name);
        s.TextRight(x - 9, y + 14, colour);
    } else {
        s.Text({x + 16, y + 4}, name);
        s.Text({x + 16, y + 14}, colour);
    }
}

// Ground: a bar under a short stem.
void Ground(Sheet& s, Pt p) {
    s.SymLine(p, {p.x, p.y + 3});
    s.SymFill({p.x - 5, p.y + 4, p.x + 5, p.y + 5});
    s.SupplyPin("GND", p);
}

// +5V: an arrow on a short stem, lettered beside it.
void Supply5V(Sheet& s, Pt p, Side label) {
    s.SymLine(p, {p.x, p.y - 5});
    s.SymPolygon({{p.x, p.y - 10}, {p.x - 4, p.y - 5}, {p.x + 4, p.y - 5}});
    s.SupplyPin("+5V", p);
    switch (label) {
    case Side::Left:
        s.TextRight(p.x - 6, p.y - 10, "+5V");
        break;
    case Side::Right:
        s.Text({p.x + 6, p.y - 10}, "+5V");
        break;
    case Side::Top:
        s.TextCentred(p.x, p.y - 19, "+5V");
        break;
    case Side::Bottom:
        break;
    }
}

// Single-row pin header, pins pointing right; `ends` lists the pins' connection points with
// their numbers. Lettered like a chip: its name above, a note (what it takes) below.
void HeaderRight(Sheet& s, const std::string& name,
                 const std::vector<std::pair<std::string, Pt>>& ends, std::string_view note = {},
                 int raise = 0) {
    int top = ends.front().second.y, bottom = top;
    const int x = ends.front().second.x;
    for (const auto& [number, end] : ends) {
        top = std::min(top, end.y);
        bottom = std::max(bottom, end.y);
    }
    const Box body{x - 16, top - 6, x - 8, bottom + 6};
    s.SymRect(body);
    for (const auto& [number, end] : ends) {
        s.Pin(name + "." + number, end, {end.x - 8, end.y});
        s.SymFill({x - 14, end.y - 1, x - 10, end.y + 1});
        s.TextCentred(x - 4, end.y - 6, number, FontSize::Tiny);
    }
    LetterBox(s, body, name, note, BoxLettering::NameAboveTypeBelow, raise);
}

// Two-by-two jumper block between the columns `a` and `b`: pins 2 and 4 point up from `top`,
// pins 1 and 3 down, 34 pixels lower. Its name stands to the left.
void Jumper(Sheet& s, const std::string& name, int a, int b, int top) {
    const Box body{a - 8, top + 8, b + 8, top + 26};
    s.SymRect(body);
    const struct {
        const char* number;
        Pt end;
        bool up;
    } pins[] = {{"2", {a, top}, true},
                {"4", {b, top}, true},
                {"1", {a, top + 34}, false},
                {"3", {b, top + 34}, false}};
    for (const auto& p : pins) {
        s.Pin(name + "." + p.number, p.end, {p.end.x, p.up ? p.end.y + 8 : p.end.y - 8});
        s.SymFill({p.end.x - 1, p.up ? p.end.y + 10 : p.end.y - 12, p.end.x + 1,
                   p.up ? p.end.y + 12 : p.end.y - 10});
        s.Text({p.end.x + 2, p.up ? p.end.y + 1 : p.end.y - 6}, p.number, FontSize::Tiny);
    }
    s.TextRight(body.x0 - 3, body.y0 + 6, name);
}

// --- the sections of the sheet -----------------------------------------------------------

// Where the sections meet.
struct Layout {
    int sda = 200, scl = 210;                     // the two bus lines, SDA just above SCL
    int icLeft = 250, icRight = 350;              // IC1's pin ends
    static int Row(int r) { return 50 + 10 * r; } // IC1's pin rows
    int rsdaX = 545, rsclX = 580;                 // the pull-ups' columns
    int pullTop = 74, pullBottom = 104;
};

// IC2, the EEPROM (upper left), with its address pins tied to ground and its bus pins taken
// down to the bus.
void DrawEeprom(Sheet& s, const Layout& l) {
    const Box body{40, 50, 110, 130};
    Chip(s, body, "IC2", "24LCxxx");
    const Box array{body.x0 + 17, body.y0 + 12, body.x0 + 56, body.y0 + 39};
    s.SymRect(array);
    s.TextCentred(array.x0 + 20, array.y0 + 3, "EEPROM");
    s.TextCentred(array.x0 + 20, array.y0 + 13, "Array");
    ChipPin(s, "IC2", "8", "VCC", Side::Top, {75, 40});
    ChipPin(s, "IC2", "1", "A0", Side::Left, {30, 70});
    ChipPin(s, "IC2", "2", "A1", Side::Left, {30, 80});
    ChipPin(s, "IC2", "3", "A2", Side::Left, {30, 90});
    ChipPin(s, "IC2", "7", "WP", Side::Left, {30, 100});
    ChipPin(s, "IC2", "5", "SDA", Side::Right, {120, 100});
    ChipPin(s, "IC2", "6", "SCL", Side::Right, {120, 110});
    ChipPin(s, "IC2", "4", "GND", Side::Bottom, {95, 140});
    Supply5V(s, {75, 40}, Side::Left);
    // A0, A1, A2 and WP on one wire down the left, joined with GND and JP3's ground pin.
    s.Wire({{30, 70}, {24, 70}, {24, 190}, {18, 190}});
    for (int y : {80, 90, 100}) {
        s.Wire({{30, y}, {24, y}});
        s.Dot({24, y});
    }
    s.Wire({{95, 140}, {95, 156}});
    Ground(s, {95, 156});
    s.Wire({{24, 148}, {95, 148}});
    s.Dot({24, 148});
    s.Dot({95, 148});
    // SDA and SCL down to the bus.
    s.Wire({{120, 100}, {131, 100}, {131, l.sda}});
    s.Dot({131, l.sda});
    s.Wire({{120, 110}, {125, 110}, {125, l.scl}});
    s.Dot({125, l.scl});
}

// JP3, the bus taken out (left middle), and the two bus lines from it to the pull-ups.
void DrawBus(Sheet& s, const Layout& l) {
    HeaderRight(s, "JP3", {{"3", {18, 190}}, {"2", {18, l.sda}}, {"1", {18, l.scl}}});
    s.Wire({{18, l.sda}, {l.rsdaX, l.sda}, {l.rsdaX, l.pullBottom}});
    s.Wire({{18, l.scl}, {l.rsclX, l.scl}, {l.rsclX, l.pullBottom + 26}});
}

// IC1, the MAX232 (top centre), with its charge-pump capacitors: C3 and C4 on the left, C5
// and C6 on the right.
void DrawLevelConverter(Sheet& s, const Layout& l) {
    const auto row = Layout::Row;
    Chip(s, {260, 42, 340, 138}, "IC1", "MAX232");
    ChipPin(s, "IC1", "1", "C1+", Side::Left, {l.icLeft, row(0)});
    ChipPin(s, "IC1", "3", "C1-", Side::Left, {l.icLeft, row(1)});
    ChipPin(s, "IC1", "4", "C2+", Side::Left, {l.icLeft, row(2)});
    ChipPin(s, "IC1", "5", "C2-", Side::Left, {l.icLeft, row(3)});
    ChipPin(s, "IC1", "11", "T1IN", Side::Left, {l.icLeft, row(5)});
    ChipPin(s, "IC1", "12", "R1OUT", Side::Left, {l.icLeft, row(6)});
    ChipPin(s, "IC1", "10", "T2IN", Side::Left, {l.icLeft, row(7)});
    ChipPin(s, "IC1", "9", "R2OUT", Side::Left, {l.icLeft, row(8)});
    ChipPin(s, "IC1", "2", "V+", Side::Right, {l.icRight, row(0)});
    ChipPin(s, "IC1", "6", "V-", Side::Right, {l.icRight, row(1)});
    ChipPin(s, "IC1", "14", "T1OUT", Side::Right, {l.icRight, row(5)});
    ChipPin(s, "IC1", "13", "R1IN", Side::Right, {l.icRight, row(6)});
    ChipPin(s, "IC1", "7", "T2OUT", Side::Right, {l.icRight, row(7)});
    ChipPin(s, "IC1", "8", "R2IN", Side::Right, {l.icRight, row(8)});

    for (int k = 0; k < 2; ++k) {
        const int y = row(2 * k);
        Capacitor(s, k == 0 ? "C3" : "C4", "1u", {235, y}, {215, y}, Polarity::PositiveAtA);
        s.Wire({{235, y}, {l.icLeft, y}});
        s.Wire({{215, y}, {215, y + 10}, {l.icLeft, y + 10}});
    }
    Capacitor(s, "C5", "1u", {365, 50}, {365, 30}, Polarity::PositiveAtA);
    s.Wire({{l.icRight, row(0)}, {365, 50}});
    Supply5V(s, {365, 30}, Side::Left);
    Capacitor(s, "C6", "1u", {395, 60}, {395, 80}, Polarity::PositiveAtB);
    s.Wire({{l.icRight, row(1)}, {395, 60}});
    Ground(s, {395, 80});
}

// T1 and T2 with their base resistors (centre): each pulls its bus line down while the
// MAX232's receiver output drives its base.
void DrawPullDowns(Sheet& s, const Layout& l) {
    const auto row = Layout::Row;
    const int x1 = 139, x2 = 147, x3 = 236, x4 = 244, base = 238;
    // T1IN from SCL, T2IN from SDA.
    s.Wire({{l.icLeft, row(5)}, {x1, row(5)}, {x1, l.scl}});
    s.Dot({x1, l.scl});
    s.Wire({{l.icLeft, row(7)}, {x3, row(7)}, {x3, l.sda}});
    s.Dot({x3, l.sda});
    // R1OUT through ROUT_SCL to T2, R2OUT through ROUT_SDA to T1.
    struct Stage {
        int x, row;
        const char *resistor, *transistor;
        int bus;
    };
    const Stage stages[] = {{x2, 6, "ROUT_SCL", "T2", l.scl}, {x4, 8, "ROUT_SDA", "T1", l.sda}};
    std::vector<Pt> collectors;
    for (const Stage& st : stages) {
        s.Wire({{l.icLeft, row(st.row)}, {st.x, row(st.row)}, {st.x, base}});
        Resistor(s, st.resistor, "10k", {st.x, base}, {st.x + 40, base});
        const Transistor t = Pnp(s, st.transistor, "BC328", {st.x + 40, base});
        s.Wire({t.emitter, {t.emitter.x, st.bus}});
        s.Dot({t.emitter.x, st.bus});
        collectors.push_back(t.collector);
    }
    const int gndX = (collectors[0].x + collectors[1].x) / 2, gndY = 272;
    for (Pt c : collectors)
        s.Wire({c, {c.x, gndY}, {gndX, gndY}});
    s.Dot({gndX, gndY});
    Ground(s, {gndX, gndY});
}

// CANNON9, the serial port (right middle), wired to the MAX232.
void DrawSerialPort(Sheet& s, const Layout& l) {
    const auto row = Layout::Row;
    const int pinX = 480, top = 95;
    // Pins in the order the two rows interleave: 1, 6, 2, 7, 3, 8, 4, 9, 5.
    const int order[] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    auto pinY = [&](int pin) {
        for (int k = 0; k < 9; ++k)
            if (order[k] == pin)
                return top + 10 * k;
        return top;
    };
    // The shell: a D, its long side by the row of pins 1 to 5.
    const std::vector<Pt> shell = {{490, top - 7},  {502, top - 7},  {513, top + 4},
                                   {513, top + 76}, {502, top + 87}, {490, top + 87}};
    for (std::size_t k = 0; k < shell.size(); ++k)
        s.SymLine(shell[k], shell[(k + 1) % shell.size()]);
    for (int k = 0; k < 9; ++k) {
        const int pin = order[k];
        const int y = top + 10 * k;
        const bool used = pin == 4 || pin == 5 || pin == 6 || pin == 7 || pin == 8;
        s.Pin("CANNON9." + std::to_string(pin), {pinX, y}, {489, y}, !used);
        s.TextCentred(pinX + 5, y - 6, std::to_string(pin), FontSize::Tiny);
        // The contact: a small ring, in the row of pins 1 to 5 or of pins 6 to 9.
        const int cx = pin <= 5 ? 498 : 507;
        s.SymLine({491, y}, {cx - 3, y});
        s.SymLine({cx - 1, y - 2}, {cx + 1, y - 2});
        s.SymLine({cx - 1, y + 2}, {cx + 1, y + 2});
        s.SymLine({cx - 2, y - 1}, {cx - 2, y + 1});
        s.SymLine({cx + 2, y - 1}, {cx + 2, y + 1});
    }
    s.Text({pinX + 6, top + 92}, "CANNON9"); // under the shell
    // DSR <- T1OUT, RTS -> R1IN, CTS <- T2OUT, DTR -> R2IN; each lower line turns first.
    s.Wire({{l.icRight, row(5)}, {472, row(5)}, {472, pinY(6)}, {pinX, pinY(6)}});
    s.Wire({{l.icRight, row(6)}, {464, row(6)}, {464, pinY(7)}, {pinX, pinY(7)}});
    s.Wire({{l.icRight, row(7)}, {456, row(7)}, {456, pinY(8)}, {pinX, pinY(8)}});
    s.Wire({{l.icRight, row(8)}, {448, row(8)}, {448, pinY(4)}, {pinX, pinY(4)}});
    s.Wire({{pinX, pinY(5)}, {474, pinY(5)}, {474, pinY(5) + 8}});
    Ground(s, {474, pinY(5) + 8});
}

// RSDA and RSCL, the pull-ups (top right).
void DrawPullUps(Sheet& s, const Layout& l) {
    Supply5V(s, {528, l.pullTop}, Side::Left);
    s.Wire({{528, l.pullTop}, {l.rsclX, l.pullTop}});
    s.Dot({l.rsdaX, l.pullTop});
    Resistor(s, "RSDA", "4k7", {l.rsdaX, l.pullTop}, {l.rsdaX, l.pullBottom}, Side::Left);
    // RSCL hangs lower, so that each resistor's lettering stands beside it alone.
    s.Wire({{l.rsclX, l.pullTop}, {l.rsclX, l.pullTop + 26}});
    Resistor(s, "RSCL", "4k7", {l.rsclX, l.pullTop + 26}, {l.rsclX, l.pullBottom + 26}, Side::Left);
}

// JP2, RD_SDA, RD_SCL, LED1, LED2 (below and left of the connector): the line indicators.
void DrawIndicators(Sheet& s, const Layout& l) {
    const int a = 420, b = 470, top = 228;
    Jumper(s, "JP2", a, b, top);
    s.Wire({{a, top}, {a, l.sda}});
    s.Dot({a, l.sda});
    s.Wire({{b, top}, {b, l.scl}});
    s.Dot({b, l.scl});
    const int r0 = top + 40;
    s.Wire({{a, top + 34}, {a, r0}});
    s.Wire({{b, top + 34}, {b, r0}});
    Resistor(s, "RD_SDA", "10k", {a, r0}, {a, r0 + 30}, Side::Left);
    Resistor(s, "RD_SCL", "10k", {b, r0}, {b, r0 + 30}, Side::Right);
    const int l0 = r0 + 36;
    s.Wire({{a, r0 + 30}, {a, l0}});
    s.Wire({{b, r0 + 30}, {b, l0}});
    Led(s, "LED1", "RED", {a, l0}, Side::Left);
    Led(s, "LED2", "GREEN", {b, l0}, Side::Right);
    const int g = l0 + 36, mid = (a + b) / 2;
    s.Wire({{a, l0 + 24}, {a, g}, {mid, g}});
    s.Wire({{b, l0 + 24}, {b, g}, {mid, g}});
    s.Dot({mid, g});
    Ground(s, {mid, g});
}

// The legend (far top right): which modem line drives and reads each bus line.
void DrawLegend(Sheet& s) {
    const Box frame{453, 3, 593, 56};
    s.Frame(frame, 2);
    const int name = frame.x0 + 10, text = frame.x0 + 50, top = frame.y0;
    s.Text({name, top + 7}, "SDA", FontSize::Large);
    s.Text({text, top + 5}, "DTR (4) - výstup");
    s.Text({text, top + 16}, "CTS (8) - vstup");
    s.Text({name, top + 31}, "SCL", FontSize::Large);
    s.Text({text, top + 29}, "RTS (7) - výstup");
    s.Text({text, top + 40}, "DSR (6) - vstup");
}

// The address table (middle left, below JP3): the control byte for writing and for reading.
void DrawAddressTable(Sheet& s) {
    const int x = 6, r1 = 246, r2 = 258;
    s.Text({x, r1}, "WRITE");
    s.Text({x, r2}, "READ");
    const int fixed = x + 36, select = fixed + 28, last = select + 28 + 5 + 12;
    s.Text({fixed, r1}, "1010");
    s.Text({fixed, r2}, "1010");
    const char* names[] = {"A2", "A1", "A0"};
    for (int k = 0; k < 3; ++k) {
        s.Text({select + 14 * k, r1}, "0");
        s.Text({select + 14 * k, r2}, "0");
        s.TextCentred(select + 14 * k + 2, r2 + 13, names[k]);
    }
    s.Frame({select - 5, r1 - 3, select + 28 + 5 + 4, r2 + 9}, 1);
    s.Text({last, r1}, "0");
    s.Text({last, r2}, "1");
}

// The supply (bottom left): JP1, IC3, C2, C1, C7 and IC1P.
void DrawSupply(Sheet& s) {
    const int in = 322, ground = 364;
    HeaderRight(s, "JP1", {{"2", {20, in}}, {"1", {20, in + 10}}}, "9V", 2);
    // IC3, the regulator.
    Chip(s, {100, 312, 150, 340}, "IC3", "7805T", BoxLettering::BothAbove);
    ChipPin(s, "IC3", "1", "VI", Side::Left, {90, in});
    ChipPin(s, "IC3", "3", "VO", Side::Right, {160, in});
    ChipPin(s, "IC3", "2", "GND", Side::Bottom, {125, 350});
    s.Wire({{20, in}, {90, in}});
    // The ground line under everything, from JP1 pin 1 to IC1P.
    s.Wire({{20, in + 10}, {30, in + 10}, {30, ground}, {295, ground}, {295, 356}});
    Ground(s, {30, ground});
    s.Dot({30, ground});
    // C2 on the input.
    Capacitor(s, "C2", "100n", {55, in + 8}, {55, in + 28}, Polarity::None, 2);
    s.Wire({{55, in}, {55, in + 8}});
    s.Dot({55, in});
    s.Wire({{55, in + 28}, {55, ground}});
    s.Dot({55, ground});
    s.Wire({{125, 350}, {125, ground}});
    s.Dot({125, ground});
    // The +5V output with C1 and C7.
    s.Wire({{160, in}, {255, in}});
    Supply5V(s, {255, in}, Side::Top);
    const struct {
        const char *name, *value;
        int x;
        Polarity polarity;
    } caps[] = {{"C1", "100n", 180, Polarity::None}, {"C7", "1u", 225, Polarity::PositiveAtA}};
    for (const auto& c : caps) {
        Capacitor(s, c.name, c.value, {c.x, in + 8}, {c.x, in + 28}, c.polarity, 2);
        s.Wire({{c.x, in}, {c.x, in + 8}});
        s.Dot({c.x, in});
        s.Wire({{c.x, in + 28}, {c.x, ground}});
        s.Dot({c.x, ground});
    }
    // IC1P, the supply pins of IC1.
    Chip(s, {280, 318, 310, 346}, "IC1P", "", BoxLettering::NameBeside);
    ChipPin(s, "IC1P", "16", "VCC", Side::Top, {295, 308});
    ChipPin(s, "IC1P", "15", "GND", Side::Bottom, {295, 356});
    Supply5V(s, {295, 308}, Side::Right);
}

} // namespace

SchematicDrawing DrawSchematic() {
    SchematicDrawing drawing;
    Sheet s(drawing);
    const Layout layout;
    DrawEeprom(s, layout);
    DrawBus(s, layout);
    DrawLevelConverter(s, layout);
    DrawPullDowns(s, layout);
    DrawSerialPort(s, layout);
    DrawPullUps(s, layout);
    DrawIndicators(s, layout);
    DrawLegend(s);
    DrawAddressTable(s);
    DrawSupply(s);
    s.Finish();
    return drawing;
}

} // namespace draw
