#include "options.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace cli {

namespace {

// Decimal, or hexadecimal after 0x; nothing else, and nothing that overflows.
std::optional<std::uint64_t> Number(const std::string& text) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string ChipList() {
    std::string list;
    for (const auto& c : chip::Chips())
        list += (list.empty() ? "" : ", ") + c.Name;
    return list;
}

const std::set<std::string> Commands = {"detect", "read", "write", "verify", "erase"};

// The options each command takes besides --port, --chip, --address, --speed and --quiet.
bool Applies(const std::string& option, const std::string& command) {
    if (option == "--offset" || option == "--length")
        return command != "detect";
    if (option == "--format")
        return command == "read" || command == "write" || command == "verify";
    if (option == "--no-verify" || option == "--byte-write" || option == "--only-changed")
        return command == "write" || command == "erase";
    if (option == "--fill")
        return command == "erase";
    return true;
}

} // namespace

std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> words;
    std::vector<std::string> given; // the options, for the checks against the command
    std::optional<std::string> chipName, speed, address, offset, length, format, fill;
    const std::pair<const char*, std::optional<std::string>*> valued[] = {
        {"--port", nullptr},     {"--chip", &chipName}, {"--speed", &speed},
        {"--address", &address}, {"--offset", &offset}, {"--length", &length},
        {"--format", &format},   {"--fill", &fill},
    };
    const std::pair<const char*, bool*> flags[] = {
        {"--no-verify", &o.NoVerify},
        {"--byte-write", &o.ByteWrite},
        {"--only-changed", &o.OnlyChanged},
        {"--quiet", &o.Quiet},
        {"-q", &o.Quiet},
        {"--help", &o.Help},
        {"-h", &o.Help},
        {"--version", &o.Version},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        bool known = false;
        for (auto [flag, target] : flags) {
            if (name != flag)
                continue;
            if (equals != std::string::npos)
                return name + " takes no value";
            *target = known = true;
        }
        for (auto [option, target] : valued) {
            if (name != option)
                continue;
            std::string value;
            if (equals != std::string::npos)
                value = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return name + " needs a value";
            if (target)
                *target = value;
            else
                o.Port = value;
            known = true;
        }
        if (!known)
            return "unknown option '" + arg + "' (programator-cli --help lists them)";
        given.push_back(name);
    }
    if (o.Help || o.Version)
        return std::nullopt;

    if (words.empty())
        return "no command given: detect, read, write, verify or erase (see --help)";
    o.Command = words[0];
    if (!Commands.contains(o.Command))
        return "unknown command '" + o.Command + "': detect, read, write, verify or erase";
    const bool takesFile = o.Command == "read" || o.Command == "write" || o.Command == "verify";
    if (takesFile && words.size() < 2)
        return o.Command + " needs a FILE";
    if (words.size() > (takesFile ? 2u : 1u))
        return "unexpected argument '" + words[takesFile ? 2 : 1] + "'";
    if (takesFile)
        o.File = words[1];
    for (const auto& option : given)
        if (!Applies(option, o.Command))
            return option + " does not apply to " + o.Command;

    if (o.Port.empty())
        return "--port is required: a serial port (COM1, /dev/ttyS0, /dev/ttyUSB0) or a "
               "simulated one (sim:24LC256)";
    if (chipName) {
        o.Chip = chip::FindChip(*chipName);
        if (!o.Chip)
            return "unknown chip '" + *chipName + "': one of " + ChipList() +
                   " (or the same sizes as 24AA.., 24FC.., AT24C..)";
    } else if (o.Command != "detect") {
        return "--chip is required for " + o.Command +
               ": a wrong page size would corrupt data; one of " + ChipList();
    }
    if (speed) {
        const auto hz = Number(*speed);
        if (!hz || *hz < chip::MinSpeed || *hz > chip::MaxSpeed)
            return "--speed '" + *speed + "' is not a clock frequency from " +
                   std::to_string(chip::MinSpeed) + " to " + std::to_string(chip::MaxSpeed) + " Hz";
        o.Speed = static_cast<std::int32_t>(*hz);
    }
    if (address) {
        const auto a = Number(*address);
        if (!a || *a > 7)
            return "--address '" + *address + "' is not a pattern of the pins A2 A1 A0, 0 to 7";
        if (o.Chip)
            if (auto problem = chip::AddressPinsProblem(*o.Chip, *a))
                return "--address " + *address + ": " + *problem;
        o.Address = static_cast<int>(*a);
    }
    if (format) {
        if (*format == "hex")
            o.FileFormat = chip::Format::Hex;
        else if (*format == "bin")
            o.FileFormat = chip::Format::Raw;
        else
            return "--format '" + *format + "' is neither hex nor bin";
    }
    if (fill) {
        const auto value = Number(*fill);
        if (!value || *value > 255)
            return "--fill '" + *fill + "' is not a byte (0 to 255, or 0x00 to 0xFF)";
        o.Fill = static_cast<std::uint8_t>(*value);
    }
    if (o.Chip) {
        const std::uint32_t capacity = o.Chip->Capacity;
        if (offset) {
            const auto value = Number(*offset);
            if (!value)
                return "--offset '" + *offset + "' is not a number";
            if (*value >= capacity)
                return "--offset " + *offset + " is past the end of the " + o.Chip->Name + " (" +
                       std::to_string(capacity) + " bytes)";
            o.Offset = static_cast<std::uint32_t>(*value);
        }
        if (length) {
            const auto value = Number(*length);
            if (!value || *value == 0)
                return "--length '" + *length + "' is not a number of bytes above 0";
            if (*value > capacity - o.Offset)
                return "--length " + *length + " from offset " + std::to_string(o.Offset) +
                       " runs past the end of the " + o.Chip->Name + " (" +
                       std::to_string(capacity) + " bytes)";
            o.Length = static_cast<std::uint32_t>(*value);
        }
    }
    if ((o.Command == "write" || o.Command == "verify") && (offset || length) &&
        chip::FormatFor(o.File, o.FileFormat) == chip::Format::Hex)
        return "--offset and --length do not apply to an Intel HEX file: its records carry "
               "their own addresses";
    return std::nullopt;
}

std::string HelpText() {
    return R"(Usage: programator-cli --port PORT [--chip TYPE] [options] COMMAND [FILE]

Programs 24xx serial EEPROMs (I2C) through the modem lines of a serial port.

Commands:
  detect        which chip addresses (A2..A0 = 0..7) answer, and the levels of SDA and SCL
  read FILE     read the chip (or --offset/--length of it) into FILE
  write FILE    page writes of FILE from --offset, then a verify read
  verify FILE   compare the chip with FILE
  erase         set every byte to 0xFF (or --fill BYTE), then verify

Options:
  --port PORT        COM1.., /dev/ttyS0, /dev/ttyUSB0, or a simulated programmer:
                     sim:TYPE:FILE keeps the chip's contents in FILE between runs
                     (sim:24LC256:chip.bin); sim:TYPE forgets them at exit
  --chip TYPE        required for every command but detect: 24LC01, 24LC02, 24LC04, 24LC08,
                     24LC16, 24LC32, 24LC64, 24LC128, 24LC256, 24LC512; 24AA.., 24FC..
                     and AT24C.. of the same sizes too
  --address N        the levels of the pins A2 A1 A0 as wired, 0..7 (default 0)
  --speed HZ         SCL frequency, 1000..400000 (default 50000); above 100000 fast mode
  --offset N         first chip address (default 0); numbers may be given as 0x..
  --length N         number of bytes (default: the rest of the chip, or the file's size)
  --format hex|bin   Intel HEX or raw bytes (default: hex for a name ending in .hex)
  --no-verify        write/erase: skip the verify read
  --byte-write       write/erase: one byte per write cycle instead of page writes
  --only-changed     write/erase: read first and write only the pages that differ
  --fill BYTE        erase: the value to fill with (default 0xFF)
  --quiet, -q        print nothing but errors
  --help, -h         this text
  --version          the program's version

Exit status: 0 done, 1 verify found differences, 2 bad arguments, 3 port or bus fault,
4 the chip does not answer or refuses data, 5 file error, 130 interrupted (Ctrl-C; 143 for
kill, 129 for a closed terminal), each after the current page's write cycle has finished.

Examples:
  programator-cli --port /dev/ttyUSB0 --chip 24LC256 --speed 100000 write firmware.hex
  programator-cli --port sim:24LC256:chip.bin --chip 24LC256 read copy.bin
)";
}

} // namespace cli
