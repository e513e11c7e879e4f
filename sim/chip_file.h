#pragma once

#include "platform/held_file.h"
#include "sim/eeprom24lc.h"
#include "sim/simulated_programmer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A chip's contents kept in a file of its own, byte for byte from address 0.
//
// Opening holds the file for the life of the object (platform::HeldFile: links resolved, so two
// names of one file are one chip), so that one file is one chip: a second program that asks for
// it is refused like a held port. It then loads a file of at most the chip's capacity; bytes the
// file does not reach read 0xFF, as on an erased chip. A larger file is refused rather than cut, so
// that no run of a smaller chip can shorten it. A file that does not exist yet is created at once,
// full of 0xFF, so that an unwritable folder shows at open and not at the first write cycle;
// when that fails (a full disk), no file is left behind.
//
// Saving replaces the file whole (platform::FileReplacement), so that the file holds either the
// old image or the new one, whatever happens in between, and a link keeps leading to it.
class ChipFile final : public ChipStore {
public:
    explicit ChipFile(std::string fileName);
    ~ChipFile() override;
    ChipFile(const ChipFile&) = delete;
    ChipFile& operator=(const ChipFile&) = delete;

    // The contents for a chip of `type`; or nullopt and the reason, naming the file as it was
    // given ("'chip.bin' is held by another program"), with `inUse` set when another holds it.
    std::optional<std::vector<std::uint8_t>> Open(const ChipType& type, std::string& error,
                                                  bool& inUse);
    bool Save(const std::vector<std::uint8_t>& image, std::string& error) override;

    const std::string& FileName() const { return Name; }

private:
    std::string Name;  // the full path
    std::string Given; // as the port's name spells it, for messages
    std::unique_ptr<platform::HeldFile> Held;
};

// The simulated programmers whose chip lives in a file, by the port name "sim:TYPE:PATH"
// ("sim:24LC256:chip.bin", PATH relative to the current folder). Each open makes the programmer
// afresh from the file, on real monotonic time with a 5 ms write cycle; while one is open, a
// second open of the same file in this process is refused like a held port. A name with an
// unknown TYPE, no PATH, or a PATH that cannot be read and written fails with
// platform::ErrPortUnusable and the reason; one that another program holds, with
// platform::ErrPortInUse.
std::shared_ptr<platform::VirtualPort> ResolveFilePort(const std::string& name,
                                                       platform::SerialError& error);

// The programmer open on that file now (by its path as written in the port name), for tests
// that inject faults or shorten the write cycle; nullptr when none is.
std::shared_ptr<SimProgrammer> OpenFilePort(const std::string& fileName);

} // namespace sim
