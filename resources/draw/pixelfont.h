#pragma once

#include "canvas.h"

#include <string_view>

namespace draw {

// The lettering of the schematic: hand-made bitmap fonts, so small text stays sharp and reads
// the same on every machine.
enum class FontSize {
    Small, // 5 x 7 capitals, lower case with descenders: names, values, pin names
    Tiny,  // 3 x 5 digits: pin numbers
    Large, // Small doubled: the legend's line names
};

// Width and height of `text` as drawn, from its top-left corner; the height includes descenders
// only when the text has any.
Box TextBox(Pt topLeft, std::string_view utf8, FontSize size);

// Draws `text` with its top-left corner at `topLeft` and returns the box it covers.
Box DrawText(Canvas& canvas, Pt topLeft, std::string_view utf8, FontSize size, Rgb colour);

// True when every character of `text` has a glyph.
bool CanDraw(std::string_view utf8, FontSize size);

} // namespace draw
