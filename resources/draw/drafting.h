#pragma once

// Reading a finished schematic back: which pins its wires join, and its drafting faults.

#include "canvas.h"
#include "schematic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace draw {

// The kinds of ink a pixel of the sheet carries, as bits.
enum Layer : std::uint8_t { kSymbol = 1, kWire = 2, kDot = 4, kFrame = 8 };

struct PinRecord {
    std::string name; // "IC1.11", or the supply's name for a supply symbol
    Pt end;
    bool supply = false;
    bool mayBeFree = false;
};

struct TextRecord {
    std::string text;
    Box box;
};

// What a sheet keeps of its drawing for the read-back.
struct SheetRecord {
    std::vector<std::uint8_t> layers; // a Layer mask for each pixel, row by row
    std::vector<PinRecord> pins;
    std::vector<std::vector<Pt>> wires; // the points of each wire, in order
    std::vector<Pt> dots;
    std::vector<TextRecord> texts;

    static std::size_t Index(int x, int y) {
        return static_cast<std::size_t>(y * SchematicWidth + x);
    }
    std::uint8_t LayerAt(int x, int y) const {
        if (x < 0 || y < 0 || x >= SchematicWidth || y >= SchematicHeight)
            return 0;
        return layers[Index(x, y)];
    }
};

// "(x, y)", for the fault texts.
std::string Where(Pt p);

// Adds the nets the wires, dots and pins make to drawing.nets, and the drafting faults to
// drawing.problems: overlapping wires, a join without a dot, a dot where nothing joins or on a
// crossing, a loose wire end, an unconnected pin, a wire over a symbol or reaching no pin, a
// label touched by a wire, a symbol or another label, and ink in the hidden margin.
void ReadBack(const SheetRecord& sheet, SchematicDrawing& drawing);

} // namespace draw
