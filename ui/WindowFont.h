#pragma once

#include <QFont>

// "MS Sans Serif" at 11 pixels, mapped to an installed font with Czech glyphs where the
// original is missing: the font of both windows.
QFont WindowFont();
