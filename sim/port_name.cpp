/*
 * Splits a simulated port's name into chip type, file and cable options; the options are cut off
 * at the first comma before the second colon is looked for, so a colon inside them never ends up
 * in the type or file.
 */
#include "port_name.h"

#include "platform/convert.h"

#include <tuple>

namespace sim {

std::optional<PortName> ParsePortName(const std::string& name) {
    const std::string upper = platform::UpperCase(name.substr(0, 3));
    const bool bare = upper == "SIM" && (name.size() == 3 || name[3] == ',');
    if (!bare && (upper != "SIM" || name.size() < 4 || name[3] != ':'))
        return std::nullopt;
    PortName parts;
    std::tie(parts.Base, parts.Options) = SplitCableOptions(name);
    if (bare)
        return parts;
    // The search starts past the colon at index 3: in "sim:24LC256:chip.bin" it finds 11, so the
    // type is 7 characters from 4. Later colons stay in the file name.
    const std::size_t colon = parts.Base.find(':', 4);
    parts.Type = parts.Base.substr(4, colon == std::string::npos ? colon : colon - 4);
    if (colon != std::string::npos) {
        parts.HasFile = true;
        parts.File = parts.Base.substr(colon + 1);
    }
    return parts;
}

std::pair<std::string, std::string> SplitCableOptions(const std::string& name) {
    const std::size_t comma = name.find(',');
    if (comma == std::string::npos)
        return {name, std::string()};
    return {name.substr(0, comma), name.substr(comma + 1)};
}

bool StartsWithCableOption(std::string_view text) {
    return text.starts_with("adapter=") || text.starts_with("unplug=") ||
           text.starts_with("hold=") || text.starts_with("wiring=");
}

std::string SimulatedChipFile(const std::string& port) {
    const auto parts = ParsePortName(port);
    return parts ? parts->File : std::string();
}

} // namespace sim
