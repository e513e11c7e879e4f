#pragma once

#include "canvas.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace draw {

// The picture the info window shows: the whole bitmap, and the part of it the window's picture
// control leaves visible from the top-left corner.
inline constexpr int SchematicWidth = 603;
inline constexpr int SchematicHeight = 379;
inline constexpr int SchematicVisibleWidth = 593;
inline constexpr int SchematicVisibleHeight = 377;

// The inks of the drawing.
inline constexpr Rgb SymbolInk{165, 75, 75};   // component symbols and their pin stubs
inline constexpr Rgb WireInk{75, 165, 75};     // wires
inline constexpr Rgb JunctionInk{49, 112, 22}; // junction dots and wire ends
inline constexpr Rgb LetterInk{165, 165, 165}; // all lettering and the legend frames
inline constexpr Rgb PaperInk{255, 255, 255};

struct SchematicDrawing {
    Canvas picture{SchematicWidth, SchematicHeight, PaperInk};
    // What the wires join, found from the drawing itself: net name -> pins ("IC1.11", "T1.B",
    // "C5.+"). A net reaching a supply symbol is named after it ("GND", "+5V"); any other net is
    // named after its first pin. Pins left free form nets of their own.
    std::map<std::string, std::set<std::string>> nets;
    // Drafting faults: a label touched by a wire, a join without a dot, a dot on a crossing, a
    // dangling wire end, an unconnected pin, anything outside the visible part.
    std::vector<std::string> problems;
};

SchematicDrawing DrawSchematic();

} // namespace draw
