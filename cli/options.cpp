#include "options.h"

#include "platform/convert.h"
#include "platform/files.h"

#include <filesystem>

namespace cli {

namespace fs = std::filesystem;

namespace {

std::string ChipList() {
    std::string list;
    for (const auto& c : chip::Chips())
        list += (list.empty() ? "" : ", ") + c.Name;
    return list;
}

constexpr const char* PortKinds =
    "a serial port (COM1, /dev/ttyS0, /dev/ttyUSB0) or a simulated one (sim:24LC256)";

Problem PortMissing(const Options&) {
    return std::string("--port is required: ") + PortKinds;
}

// A comma that begins a simulated port's cable option (sim:24LC256,adapter=ch341) belongs to
// the name before it; any other separates two ports.
std::size_t NextPortComma(const std::string& value, std::size_t from) {
    for (std::size_t comma = value.find(',', from);; comma = value.find(',', comma + 1)) {
        if (comma == std::string::npos)
            return comma;
        if (!sim::StartsWithCableOption(std::string_view(value).substr(comma + 1)))
            return comma;
    }
}

// Every --port, and a comma list in one: each port once, the first also as Port.
Problem ParsePort(const std::string& value, Options& o) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = NextPortComma(value, from);
        const std::string name = value.substr(from, comma - from);
        if (name.empty())
            return value.empty() ? std::string("--port '' is an empty name: ") + PortKinds
                                 : "--port '" + value + "' has an empty name in its list";
        for (const auto& other : o.Ports)
            if (SameDevice(other, name))
                return "--port " +
                       (other == name ? "'" + name + "' is given twice"
                                      : "'" + other + "' and '" + name + "' name the same device");
        o.Ports.push_back(name);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    o.Port = o.Ports.front();
    return std::nullopt;
}

Problem ChipMissing(const Options& o) {
    if (o.Action == Command::Detect)
        return std::nullopt;
    return "--chip is required for " + std::string(CommandName(o.Action)) +
           ": a wrong page size would corrupt data; one of " + ChipList();
}

Problem ParseChip(const std::string& value, Options& o) {
    o.Chip = chip::FindChip(value);
    if (!o.Chip)
        return "unknown chip '" + value + "': one of " + ChipList() +
               " (or a maker's name for one: 24AA.., 24FC.., 24C.., AT24C.., M24.., CAT24..)";
    return std::nullopt;
}

Problem ParseAddress(const std::string& value, Options& o) {
    const auto a = platform::ParseNumber(value);
    if (!a || *a > 7)
        return "--address '" + value + "' is not a pattern of the pins A2 A1 A0, 0 to 7";
    if (o.Chip)
        if (auto problem = chip::AddressPinsProblem(*o.Chip, *a))
            return "--address " + value + ": " + *problem;
    o.Address = static_cast<int>(*a);
    return std::nullopt;
}

Problem ParseSpeed(const std::string& value, Options& o) {
    const auto hz = platform::ParseNumber(value);
    if (!hz || *hz < chip::MinSpeed || *hz > chip::MaxSpeed)
        return "--speed '" + value + "' is not a clock frequency from " +
               std::to_string(chip::MinSpeed) + " to " + std::to_string(chip::MaxSpeed) + " Hz";
    o.Speed = static_cast<std::int32_t>(*hz);
    return std::nullopt;
}

// --offset and --length apply only to commands that require --chip, which comes first.
Problem ParseWiring(const std::string& value, Options& o) {
    if (value == "inverting")
        o.Wiring = bus::LineAdapter::Wiring::Inverting;
    else if (value == "direct")
        o.Wiring = bus::LineAdapter::Wiring::Direct;
    else
        return "--wiring '" + value + "' is not inverting (the default) or direct";
    return std::nullopt;
}

Problem ParseOffset(const std::string& value, Options& o) {
    if (!o.Chip)
        return std::nullopt;
    const auto offset = platform::ParseNumber(value);
    if (!offset)
        return "--offset '" + value + "' is not a number";
    if (*offset >= o.Chip->Capacity)
        return "--offset " + value + " is past the end of the " + o.Chip->Name + " (" +
               std::to_string(o.Chip->Capacity) + " bytes)";
    o.Offset = static_cast<std::uint32_t>(*offset);
    return std::nullopt;
}

Problem ParseLength(const std::string& value, Options& o) {
    if (!o.Chip)
        return std::nullopt;
    const auto length = platform::ParseNumber(value);
    if (!length || *length == 0)
        return "--length '" + value + "' is not a number of bytes above 0";
    if (*length > o.Chip->Capacity - o.Offset)
        return "--length " + value + " from offset " + std::to_string(o.Offset) +
               " runs past the end of the " + o.Chip->Name + " (" +
               std::to_string(o.Chip->Capacity) + " bytes)";
    o.Length = static_cast<std::uint32_t>(*length);
    return std::nullopt;
}

Problem ParseFormat(const std::string& value, Options& o) {
    if (value == "hex")
        o.FileFormat = chip::Format::Hex;
    else if (value == "srec")
        o.FileFormat = chip::Format::SRecord;
    else if (value == "bin")
        o.FileFormat = chip::Format::Raw;
    else
        return "--format '" + value + "' is not hex, srec or bin";
    return std::nullopt;
}

Problem ParseFill(const std::string& value, Options& o) {
    const auto fill = platform::ParseNumber(value);
    if (!fill || *fill > 255)
        return "--fill '" + value + "' is not a byte (0 to 255, or 0x00 to 0xFF)";
    o.Fill = static_cast<std::uint8_t>(*fill);
    return std::nullopt;
}

// --serial comes after --chip in the table: the field must lie within the chip.
Problem ParseSerial(const std::string& value, Options& o) {
    if (!o.Chip)
        return std::nullopt;
    chip::SerialField field;
    if (auto problem = chip::ParseSerialField(value, o.Chip->Capacity, field))
        return problem;
    o.Serial = field;
    return std::nullopt;
}

Problem ParseSerialStart(const std::string& value, Options& o) {
    const auto n = platform::ParseNumber(value);
    if (!n)
        return "--serial-start '" + value + "' is not a number";
    o.SerialStart = *n;
    return std::nullopt;
}

Problem ParseSerialFile(const std::string& value, Options& o) {
    if (value.empty())
        return "--serial-file needs the name of the counter file";
    o.SerialFile = value;
    return std::nullopt;
}

Problem ParseLog(const std::string& value, Options& o) {
    if (value.empty())
        return "--log needs the name of the log file";
    o.LogFile = value;
    return std::nullopt;
}

constexpr CommandSet Changing = Only({Command::Write, Command::Erase});

const OptionSpec Table[] = {
    {.Name = "--port",
     .Value = "PORT",
     .Help = "COM1, COM2 .. (on Linux COM1 is /dev/ttyS0), /dev/ttyUSB0,\n"
             "or a simulated programmer:\n"
             "sim:TYPE:FILE keeps the chip's contents in FILE between runs\n"
             "(sim:24LC256:chip.bin); sim:TYPE forgets them at exit;\n"
             "after a comma a modelled USB-serial cable: adapter=NAME\n"
             "(ideal, uart, ftdi, cp210x, ch341, pl2303, cdc_acm),\n"
             "hold=scl (a slave holds SCL), unplug=N (pulled after N\n"
             "calls), wiring=direct (no inverters, see --wiring):\n"
             "sim:24LC256:chip.bin,adapter=ch341;\n"
             "given again (or A,B,..): the command runs on each, at once\n"
             "(not read, which takes one port)",
     .Repeatable = true,
     .Parse = ParsePort,
     .Missing = PortMissing},
    {.Name = "--chip",
     .Value = "TYPE",
     .Help = "required but for detect: 24LC00, 24LC01 .. 24LC512,\n"
             "24LC1025, 24LC1026, AT24CM01, AT24CM02, or a maker's\n"
             "name for one (24AA256, 24C256, M24C256, CAT24C256,\n"
             "AT24C1024, M24M02)",
     .Parse = ParseChip,
     .Missing = ChipMissing},
    {.Name = "--address",
     .Value = "N",
     .Help = "the pins A2 A1 A0 as wired, 0..7 (default 0); a pin\n"
             "that carries a block bit must be 0 (24LC04: 0, 2, 4, 6)",
     // detect looks at all eight addresses.
     .AppliesTo = AllCommands & ~Only({Command::Detect}),
     .Parse = ParseAddress},
    {.Name = "--speed",
     .Value = "HZ",
     .Help = "the fastest SCL clock, 1000..400000 (default 50000); above\n"
             "100000 fast mode; a slow cable clocks slower (detect tells)",
     .Parse = ParseSpeed},
    {.Name = "--wiring",
     .Value = "HOW",
     .Help = "inverting (default): an asserted DTR or RTS pulls its line\n"
             "low, CTS and DSR read asserted while it is low; direct: an\n"
             "adapter without inverters, every line active high",
     .Parse = ParseWiring},
    {.Name = "--offset",
     .Value = "N",
     .Help = "first chip address (default 0); numbers may be given as 0x..",
     .AppliesTo = AllCommands & ~Only({Command::Detect}),
     .Parse = ParseOffset},
    {.Name = "--length",
     .Value = "N",
     .Help = "number of bytes (default: the rest of the chip, or the file's size)",
     .AppliesTo = AllCommands & ~Only({Command::Detect}),
     .Parse = ParseLength},
    {.Name = "--format",
     .Value = "FMT",
     .Help = "hex (Intel HEX), srec (Motorola S-records) or bin (raw bytes);\n"
             "by default the name's: .hex .ihx .ihex, .srec .s19 .s28 .s37\n"
             ".mot; else write and verify tell by the contents, read: bin",
     .AppliesTo = Only({Command::Read, Command::Write, Command::Verify}),
     .Parse = ParseFormat},
    {.Name = "--no-verify",
     .Help = "write/erase: skip the verify read",
     .AppliesTo = Changing,
     .Flag = &Options::NoVerify},
    {.Name = "--byte-write",
     .Help = "write/erase: one byte per write cycle instead of page writes",
     .AppliesTo = Changing,
     .Flag = &Options::ByteWrite},
    {.Name = "--only-changed",
     .Help = "write/erase: read first and write only the pages that differ",
     .AppliesTo = Changing,
     .Flag = &Options::OnlyChanged},
    {.Name = "--fill",
     .Value = "BYTE",
     .Help = "erase: the value to fill with (default 0xFF)",
     .AppliesTo = Only({Command::Erase}),
     .Parse = ParseFill},
    {.Name = "--serial",
     .Value = "ADDR:LEN[:FMT]",
     .Help = "write: a serial number at ADDR in each chip, LEN 1..8\n"
             "bytes, FMT be (big-endian, default), le, bcd or ascii",
     .AppliesTo = Only({Command::Write}),
     .Parse = ParseSerial},
    {.Name = "--serial-start",
     .Value = "N",
     .Help = "serial number of the first chip; each next one is +1",
     .AppliesTo = Only({Command::Write}),
     .Parse = ParseSerialStart},
    {.Name = "--serial-file",
     .Value = "FILE",
     .Help = "counter file holding the next serial number, locked\n"
             "against others; a number sent to a chip, verified or not,\n"
             "is used; one that never reached it is given back; a\n"
             "regular file (a FIFO, a device or a folder is refused)",
     .AppliesTo = Only({Command::Write}),
     .Parse = ParseSerialFile},
    {.Name = "--repeat",
     .Help = "write/verify/erase chip after chip, waiting for each\n"
             "chip to answer and to be taken out, until Ctrl-C",
     .AppliesTo = Only({Command::Write, Command::Verify, Command::Erase}),
     .Flag = &Options::Repeat},
    {.Name = "--log",
     .Value = "FILE",
     .Help = "append a CSV line per chip to FILE (time, port, chip,\n"
             "command, serial, crc32, result, seconds, serial_used:\n"
             "true when the chip may hold its number), header once;\n"
             "no other file of the run, nor a file that is not such a log;\n"
             "a regular file or a new one (a FIFO, a device or a folder\n"
             "is refused)",
     .AppliesTo = AllCommands & ~Only({Command::Detect}),
     .Parse = ParseLog},
    {.Name = "--json",
     .Help = "print each result as one JSON object a line, for scripts;\n"
             "on stderr when read writes its data to standard output",
     .Flag = &Options::Json},
    {.Name = "--quiet", .Short = "-q", .Help = "print nothing but errors", .Flag = &Options::Quiet},
    {.Name = "--help", .Short = "-h", .Help = "this text", .Flag = &Options::Help},
    {.Name = "--version", .Help = "the program's version", .Flag = &Options::Version},
};

const CommandSpec Commands[] = {
    {Command::Detect, "detect", false,
     "which chip addresses (A2..A0 = 0..7) answer, and the levels of SDA and SCL"},
    {Command::Read, "read", true, "read the chip (or --offset/--length of it) into FILE"},
    {Command::Write, "write", true, "page writes of FILE from --offset, then a verify read"},
    {Command::Verify, "verify", true, "compare the chip with FILE"},
    {Command::Erase, "erase", false, "set every byte to 0xFF (or --fill BYTE), then verify"},
};

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& option : Table)
        if (name == option.Name || (!option.Short.empty() && name == option.Short))
            return &option;
    return nullptr;
}

// "detect, read, write, verify or erase"
std::string CommandList() {
    std::string list;
    for (const CommandSpec& c : Commands) {
        if (!list.empty())
            list += &c == &Commands[std::size(Commands) - 1] ? " or " : ", ";
        list += c.Name;
    }
    return list;
}

// One option on the command line, with the name it was written as.
struct Given {
    const OptionSpec* Option;
    std::string Written;
    std::string Value;
};

// Splits the arguments into words (the command and its file) and options; a value follows its
// option's name after '=' or as the next argument.
Problem Tokenise(const std::vector<std::string>& args, std::vector<std::string>& words,
                 std::vector<Given>& given) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") { // the end of the options: the rest are words, "-x" a file's name
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionSpec* option = FindOption(name);
        if (!option)
            return "unknown option '" + arg + "' (programator-cli --help lists them)";
        std::string value;
        if (option->Value.empty()) {
            if (equals != std::string::npos)
                return name + " takes no value";
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
            // "--log --json": the next option, not the log's name ("--log=--json" names a file
            // so). "-" and numbers such as "-1" are values.
            if (value == "--" || (value.size() > 1 && value[0] == '-' &&
                                  FindOption(value.substr(0, value.find('=')))))
                return name + " needs " +
                       (option->Value == "FILE" ? std::string("a file name")
                                                : "its " + std::string(option->Value)) +
                       ", not the option '" + value + "'";
        } else {
            return name + " needs a value";
        }
        given.push_back({option, name, value});
    }
    return std::nullopt;
}

bool IsCommand(const std::string& word) {
    for (const CommandSpec& c : Commands)
        if (word == c.Name)
            return true;
    return false;
}

// The command and its file from the words. A missing command that an option took as its value
// ("--speed detect") is named as that option's missing value.
Problem TakeCommand(const std::vector<std::string>& words, const std::vector<Given>& given,
                    Options& o) {
    if (words.empty() || !IsCommand(words[0]))
        for (const Given& g : given)
            if (!g.Option->Value.empty() && IsCommand(g.Value))
                return g.Written + " needs its " + std::string(g.Option->Value) +
                       " before the command: '" + g.Value + "' was taken as its value";
    if (words.empty())
        return "no command given: " + CommandList() + " (see --help)";
    const CommandSpec* command = nullptr;
    for (const CommandSpec& c : Commands)
        if (words[0] == c.Name)
            command = &c;
    if (!command)
        return "unknown command '" + words[0] + "': " + CommandList();
    o.Action = command->Id;
    const std::size_t count = command->TakesFile ? 2 : 1;
    if (words.size() < count)
        return words[0] + " needs a FILE";
    if (words.size() > count)
        return "unexpected argument '" + words[count] + "'";
    if (command->TakesFile)
        o.File = words[1];
    return std::nullopt;
}

// Each option with a value, in the table's order: its value (each value of one that repeats), or
// the reason it is missing.
Problem TakeValues(const std::vector<Given>& given, Options& o) {
    for (const OptionSpec& option : Table) {
        if (!option.Parse)
            continue;
        const std::string* value = nullptr;
        for (const Given& g : given)
            if (g.Option == &option) {
                // One value, given once: of two, neither is surely the one meant.
                if (value && !option.Repeatable)
                    return std::string(option.Name) + " is given twice";
                value = &g.Value;
                if (option.Repeatable)
                    if (auto problem = option.Parse(g.Value, o))
                        return problem;
            }
        if (value && option.Repeatable)
            continue;
        if (value) {
            if (auto problem = option.Parse(*value, o))
                return problem;
        } else if (option.Missing) {
            if (auto problem = option.Missing(o))
                return problem;
        }
    }
    return std::nullopt;
}

// The checks between an option and the file.
Problem CrossCheck(const std::vector<Given>& given, const Options& o) {
    bool range = false;
    for (const Given& g : given)
        range |= g.Option->Name == "--offset" || g.Option->Name == "--length";
    if ((o.Action == Command::Write || o.Action == Command::Verify) && range &&
        (chip::FormatFor(o.File, o.FileFormat) == chip::Format::Hex ||
         chip::FormatFor(o.File, o.FileFormat) == chip::Format::SRecord))
        return "--offset and --length do not apply to an Intel HEX or S-record file: its "
               "records carry their own addresses";
    if (o.Serial && o.NoVerify)
        return "--serial needs the verify: only a verified chip is known to hold its number";
    if (o.Serial && !o.SerialStart && o.SerialFile.empty())
        return "--serial needs --serial-start N or --serial-file FILE for the numbers";
    if (o.SerialStart && !o.SerialFile.empty())
        return "--serial-start and --serial-file are two sources of the numbers: give one";
    if (!o.Serial && (o.SerialStart || !o.SerialFile.empty()))
        return std::string(o.SerialStart ? "--serial-start" : "--serial-file") +
               " needs --serial ADDR:LEN[:FORMAT], where the number goes";
    // Every port's chip would go into the one file, and only the last would stay.
    if (o.Action == Command::Read && o.Ports.size() > 1)
        return "read takes one port: with " + std::to_string(o.Ports.size()) +
               " ports every chip would go into " +
               (o.File == chip::StandardStream ? std::string("standard output")
                                               : "the one file '" + o.File + "'") +
               "; read each port into its own file";
    if (o.Serial && o.SerialStart && !chip::EncodeSerial(*o.Serial, *o.SerialStart))
        return "--serial-start " + std::to_string(*o.SerialStart) + " does not fit in " +
               std::to_string(o.Serial->Length) + (o.Serial->Length == 1 ? " byte" : " bytes") +
               " of that format (at most " + std::to_string(chip::LargestSerial(*o.Serial)) + ")";
    return std::nullopt;
}

// The help's width, a terminal's classic 80 columns.
constexpr std::size_t HelpColumns = 80;

// The columns a UTF-8 text takes: its characters, not its bytes.
std::size_t Columns(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The help's two columns: the label indented by two, the text from column `width` + 2, its
// further lines under it.
void AddRow(std::string& out, const std::string& label, std::string_view text, std::size_t width) {
    const std::string indent(2 + width, ' ');
    out += "  " + label;
    if (label.size() + 2 > width)
        out += '\n' + indent;
    else
        out += std::string(width - label.size(), ' ');
    // The text's words filled into lines within the help's columns; its own line breaks are
    // only where a word ends.
    std::size_t column = indent.size();
    bool first = true;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find_first_of(" \n", from);
        const std::string_view word = text.substr(from, end - from);
        from = end == std::string_view::npos ? text.size() : end + 1;
        if (word.empty())
            continue;
        if (!first && column + 1 + Columns(word) > HelpColumns) {
            out += '\n' + indent;
            column = indent.size();
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += Columns(word);
        first = false;
    }
    out += '\n';
}

} // namespace

std::span<const OptionSpec> OptionTable() {
    return Table;
}

std::span<const CommandSpec> CommandTable() {
    return Commands;
}

Problem ParseOptions(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> words;
    std::vector<Given> given;
    if (auto problem = Tokenise(args, words, given))
        return problem;
    for (const Given& g : given)
        if (g.Option->Flag)
            o.*(g.Option->Flag) = true;
    if (o.Help || o.Version)
        return std::nullopt;
    if (auto problem = TakeCommand(words, given, o))
        return problem;
    for (const Given& g : given)
        if (!Applies(g.Option->AppliesTo, o.Action))
            return g.Written + " does not apply to " + std::string(CommandName(o.Action));
    if (auto problem = TakeValues(given, o))
        return problem;
    return CrossCheck(given, o);
}

namespace {
// One spelling of a port's device, for comparisons.
std::string DeviceKey(const std::string& name) {
    std::string upper = platform::UpperCase(name);
    if (upper.starts_with("COM") && upper.size() > 3 && upper.size() < 8 &&
        upper.find_first_not_of("0123456789", 3) == std::string::npos && upper != "COM0")
        return "/DEV/TTYS" + std::to_string(std::stoul(upper.substr(3)) - 1);
    if (const auto simulated = sim::ParsePortName(name); simulated && upper.starts_with("SIM:")) {
        if (!simulated->HasFile)
            return upper;
        return "SIM FILE " + platform::ExpandFileName(simulated->File);
    }
    if (upper.starts_with("/DEV/TTYS"))
        return upper;
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(name, ec);
    return ec ? name : resolved.string();
}
} // namespace

bool SameDevice(const std::string& a, const std::string& b) {
    // Two simulated chips' files: one file by any name (a link, a hard link), whatever cable
    // options follow it.
    const std::string fileA = SimulatedChipFile(a), fileB = SimulatedChipFile(b);
    if (!fileA.empty() && !fileB.empty())
        return SameFile(fileA, fileB);
    if (DeviceKey(a) == DeviceKey(b))
        return true;
    // Two names of one device node (looked at, not opened).
    std::error_code ec;
    return fileA.empty() && fileB.empty() && !platform::UpperCase(a).starts_with("SIM") &&
           !platform::UpperCase(b).starts_with("SIM") && fs::exists(a, ec) && fs::exists(b, ec) &&
           fs::equivalent(a, b, ec);
}

std::string HelpText() {
    std::string help =
        "Usage: programator-cli --port PORT [--chip TYPE] [options] COMMAND [FILE]\n"
        "\n"
        "Programs 24xx serial EEPROMs (I2C) through the modem lines of a serial port.\n"
        "\n"
        "Commands:\n";
    for (const CommandSpec& c : Commands)
        AddRow(help, std::string(c.Name) + (c.TakesFile ? " FILE" : ""), c.Help, 14);
    help += "\nOptions:\n";
    for (const OptionSpec& option : Table) {
        std::string label(option.Name);
        if (!option.Value.empty())
            label.append(" ").append(option.Value);
        if (!option.Short.empty())
            label.append(", ").append(option.Short);
        AddRow(help, label, option.Help, 19);
    }
    return help + R"(
Exit status:
  0    done
  1    verify found differences
  2    bad arguments, or a serial number that does not fit --serial
  3    port or bus fault
  4    the chip does not answer or refuses data
  5    file error
  129  ended by a closed terminal (SIGHUP)
  130  interrupted by Ctrl-C (SIGINT)
  143  ended by kill (SIGTERM)
Each of the last three comes after the current page's write cycle has finished,
and ends --repeat with that status too.

FILE "-" is standard input for write and verify, standard output for read; "--"
ends the options, so that a FILE may begin with "-". An option's value is never
one of the options ("--log --json" is refused): name such a file --log=--json.
write and verify read FILE once, whole, before any port opens: every port and
every chip gets that image.

The CRC-32 (that of zip and PNG) on the summary, the log and the JSON is one
figure: that of the image's bytes at their addresses with the serial number in
place, in address order and the gaps between them left out (without --serial, a
raw file's own CRC-32); for read, that of the bytes read. It is not the CRC-32
of the whole chip.

Examples:
  programator-cli --port /dev/ttyUSB0 --chip 24LC256 write firmware.hex
  programator-cli --port sim:24LC256:chip.bin --chip 24LC256 read copy.bin
  programator-cli --port sim:24LC256,adapter=ch341 detect

programator-cli is free software under the GNU GPL, version 3 or later;
--version says more.
)";
}

} // namespace cli
