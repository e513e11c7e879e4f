#pragma once

#include "chip/chips.h"
#include "chip/fastmaster.h"
#include "chip/image_files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
    std::string Command; // detect, read, write, verify, erase
    std::string File;
    std::string Port;
    std::optional<chip::ChipInfo> Chip;
    int Address = 0;
    std::int32_t Speed = chip::DefaultSpeed;
    std::uint32_t Offset = 0;
    std::optional<std::uint32_t> Length;
    chip::Format FileFormat = chip::Format::Auto;
    std::uint8_t Fill = 0xFF;
    bool NoVerify = false, ByteWrite = false, OnlyChanged = false, Quiet = false;
    bool Help = false, Version = false;
};

// The arguments after the program's name. Returns the reason when they do not make a command
// that can run; every check that needs no file and no port is made here.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& options);

std::string HelpText();

} // namespace cli
