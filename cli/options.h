#pragma once

#include "bus/adapter.h"
#include "chip/chips.h"
#include "chip/fastmaster.h"
#include "image/image_files.h"
#include "jobs/job.h"
#include "production/production.h"
#include "sim/port_name.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

using jobs::Command;
using jobs::CommandName;

// The job's request, and what only the command line has: the ports and how results are shown.
struct Options : jobs::Request {
    std::string Port;               // the first --port
    std::vector<std::string> Ports; // every --port, in order, each once
    bool Quiet = false, Help = false, Version = false, Json = false;
};

// The reason a command line cannot run, or nothing.
using Problem = std::optional<std::string>;

// The commands an option applies to, one bit each.
using CommandSet = unsigned;
constexpr CommandSet Only(std::initializer_list<Command> commands) {
    CommandSet set = 0;
    for (Command c : commands)
        set |= 1u << static_cast<unsigned>(c);
    return set;
}
constexpr CommandSet AllCommands = ~0u;
constexpr bool Applies(CommandSet set, Command command) {
    return (set & Only({command})) != 0;
}

// One option: how it is written, what --help says of it, and what it does to the Options. A
// flag names the member it sets; an option with a value has a parser. The parsers run once the
// command is known, in the table's order, so that a value may depend on one above it (--address
// on --chip); each gets the last value given, or every value when it is Repeatable.
struct OptionSpec {
    std::string_view Name;       // "--speed"
    std::string_view Short = {}; // "-q", or nothing
    std::string_view Value = {}; // the help's name for the value, "HZ"; nothing for a flag
    std::string_view Help = {};  // a '\n' starts another line of it
    CommandSet AppliesTo = AllCommands;
    bool Repeatable = false; // the parser gets every value given, in order, not only the last
    bool Options::*Flag = nullptr;
    Problem (*Parse)(const std::string& value, Options& options) = nullptr;
    // Why the option cannot be left out, for the command and the options above it; nothing
    // when it can.
    Problem (*Missing)(const Options& options) = nullptr;
};

// Every option, in the order --help lists them.
std::span<const OptionSpec> OptionTable();

struct CommandSpec {
    Command Id;
    std::string_view Name;
    bool TakesFile;
    std::string_view Help;
};

// Every command, in the order --help lists them.
std::span<const CommandSpec> CommandTable();

// The arguments after the program's name. Returns the reason when they do not make a command
// that can run; every check that needs no file and no port is made here.
Problem ParseOptions(const std::vector<std::string>& args, Options& options);

std::string HelpText();

// True when two port names lead to one device: COM1 and /dev/ttyS0, two cases of one name, two
// links to one device, two sim:TYPE:FILE names of one file.
bool SameDevice(const std::string& a, const std::string& b);

using sim::SimulatedChipFile;

using chip::SameFile;

} // namespace cli
