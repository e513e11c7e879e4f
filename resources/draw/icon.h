#pragma once

#include "encode.h"

#include <array>

namespace draw {

// The sizes of the program's icon, in pixels square, smallest first, as the build lists them
// (resources/CMakeLists.txt).
inline constexpr auto IconSizes = std::to_array<int>({PROGRAMMER_ICON_SIZES});

// The program's icon at `size` pixels: a felt-tip marker lying diagonally, red cap at the upper
// right, pale lilac barrel, red tip at the lower left drawing a red wavy stroke beneath it, on
// a transparent background. Smoothed edges; strokes never thinner than a pixel.
RgbaImage DrawIcon(int size);

} // namespace draw
