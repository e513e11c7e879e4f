#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures built into the program (see resources/draw/ for how they are drawn).

// The schematic bitmap as stored: a 603 x 379 Windows bitmap, 24 bits a pixel.
inline constexpr char SchematicResource[] = ":/resources/schematic.bmp";

// The adapter's schematic, as the info window shows it.
QPixmap SchematicPicture();

// The program's icon with its images of 16, 32, 48, 64, 72, 96 and 128 pixels.
QIcon ApplicationIcon();
