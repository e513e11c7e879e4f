#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures built into the program (see resources/draw/ for how they are drawn).

// The schematic bitmap as stored: a 603 x 379 Windows bitmap, 24 bits a pixel.
inline constexpr char SchematicResource[] = ":/resources/schematic.bmp";

// The adapter's schematic, as the info window shows it.
QPixmap SchematicPicture();

// The program's icon, with an image of each size the build draws (draw::IconSizes).
QIcon ApplicationIcon();
