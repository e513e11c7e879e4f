#pragma once

#include "chip/chips.h"
#include "image/image_files.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace studio {

// A file read into a buffer as long as the chip: its bytes at their addresses (a raw file from
// 0), every byte the file does not give erased (FF). A file that holds more than the chip has
// is refused, never cut. `fileName` is UTF-8; the format is the name's, else the contents'.
struct LoadedFile {
    std::vector<std::uint8_t> Bytes;
    chip::Format Format = chip::Format::Raw;
    std::uint64_t FileBytes = 0; // how many bytes the file gave
};
std::optional<std::string> LoadBufferFile(const std::string& fileName, const chip::ChipInfo& chip,
                                          LoadedFile& loaded);

// The whole buffer as a file of `format` (Auto: the name's, raw for any other name), written
// whole or not at all.
std::optional<std::string> SaveBufferFile(const std::string& fileName, chip::Format format,
                                          std::span<const std::uint8_t> bytes);

} // namespace studio
