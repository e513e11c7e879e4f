#pragma once

#include "sim/ch341a_device.h"
#include "sim/eeprom24lc.h"

// The stand-in of the CH341A maker's driver library that the Windows tests load in its place
// (CH341DLLA64.DLL, built beside them and never shipped): CH341OpenDevice, CH341CloseDevice,
// CH341WriteData, CH341ReadData and CH341SetTimeout over emulated boards (sim::Ch341aDevice)
// with a 24xx on each. StandInReset, its own, sets up `boards` boards (devices 0..boards-1),
// each with a fresh chip of `chipType` (none when null) at pins 0, and answers what the test
// may look at and change: the first board and its chip.
struct StandInBoard {
    sim::Ch341aDevice* Board = nullptr;
    sim::Eeprom24LC* Chip = nullptr; // null: no chip on the pins
    int Opens = 0;                   // CH341OpenDevice calls that succeeded, all boards
};
using StandInResetCall = StandInBoard* (*)(int boards, const char* chipType);
