#pragma once

// The one reader of a simulated port's name: "sim", "sim:TYPE" or "sim:TYPE:FILE", each with
// cable options after a comma ("sim:24LC256:chip.bin,adapter=ch341,unplug=500"). "sim:" is
// taken in any case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sim {

struct PortName {
    std::string Base;     // the name before the cable options: "sim:24LC256:chip.bin"
    std::string Type;     // the chip's name as written ("24LC256"); empty for "sim"
    std::string File;     // the file that keeps the chip; empty when there is none
    bool HasFile = false; // a second colon: "sim:TYPE:" names a file, if an empty one
    std::string Options;  // after the first comma: "adapter=ch341,unplug=500"; empty when none
};

// The parts of a simulated port's name; nothing for a name of another port.
std::optional<PortName> ParsePortName(const std::string& name);

// Any port's name split at its first comma: the name before it, and the cable options after
// it (empty when there is no comma).
std::pair<std::string, std::string> SplitCableOptions(const std::string& name);

// True when `text` begins with a cable option ("adapter=", "unplug=", "hold=",
// "wiring="): a comma before
// it belongs to the port's name, not to a list of ports.
bool StartsWithCableOption(std::string_view text);

// The file that keeps the chip of a "sim:TYPE:FILE" port; empty for any other port.
std::string SimulatedChipFile(const std::string& port);

} // namespace sim
