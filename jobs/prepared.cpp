#include "job.h"

#include "platform/console.h"
#include "sim/port_name.h"

#include <filesystem>

namespace jobs {

Prepared::Prepared(const Request& request) : Wanted(request) {
    if (!Wanted.SerialFile.empty())
        Counter.emplace(Wanted.SerialFile);
    else if (Wanted.SerialStart)
        Sequence.emplace(*Wanted.SerialStart);
    if (!Wanted.LogFile.empty())
        CsvFile.emplace(Wanted.LogFile);
}

Error Prepared::Prepare(const std::vector<std::string>& ports,
                        const std::function<void()>& reading) {
    // The counter file is a regular file: a FIFO would keep its open waiting for ever, with the
    // lock held, and a device would take the numbers.
    if (!Wanted.SerialFile.empty())
        if (auto what = chip::NotARegularFile(chip::PathOf(Wanted.SerialFile)))
            return {Kind::File, "the counter file " + chip::Quoted(Wanted.SerialFile) + " " +
                                    *what + ", not a file" +
                                    (*what == "is a folder"
                                         ? ": name the file that holds the next serial number"
                                         : "")};
    if (CsvFile) {
        if (Error clash = LogClash(ports))
            return clash;
        if (auto problem = CsvFile->Check())
            return {Kind::File, *problem};
    }
    // Read once, whole: every port and every chip gets the one image.
    if (Wanted.Action != Command::Write && Wanted.Action != Command::Verify)
        return {};
    if (reading)
        reading();
    InputError = chip::LoadImage(Wanted.File, Wanted.FileFormat, Wanted.Offset, Wanted.Length,
                                 Wanted.Chip->Capacity, Wanted.Chip->Name, Input, &Format);
    return {};
}

// Why the log may not take a line: it is another file of the run (the image, read's output, a
// simulated chip's file, the counter file), by any name, or standard output that read writes
// its data to. Each of them would be damaged by a CSV line appended to it.
Error Prepared::LogClash(const std::vector<std::string>& ports) const {
    const Request& o = Wanted;
    const std::string& log = o.LogFile;
    const std::string name = "the log " + chip::Quoted(log);
    const bool usesFile =
        o.Action == Command::Read || o.Action == Command::Write || o.Action == Command::Verify;
    if (o.Action == Command::Read &&
        (o.File == chip::StandardStream || platform::IsStandardOutput(o.File)) &&
        platform::IsStandardOutput(log))
        return {Kind::File, name + " is standard output, where read writes its data"};
    std::error_code ec;
    const auto status = std::filesystem::status(chip::PathOf(log), ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return {}; // no file of the run: CsvLog::Check refuses it as no regular file
    const std::string damage = ": a log line would damage it; name another log";
    if (usesFile && o.File != chip::StandardStream && chip::SameFile(log, o.File))
        return {Kind::File,
                name + " is the file " +
                    (o.Action == Command::Read ? "read writes the chip into" : "of the image") +
                    damage};
    for (const std::string& port : ports)
        if (const std::string own = sim::SimulatedChipFile(port);
            !own.empty() && chip::SameFile(log, own))
            return {Kind::File,
                    name + " is the file that keeps the chip of '" + port + "'" + damage};
    if (!o.SerialFile.empty() && chip::SameFile(log, o.SerialFile))
        return {Kind::File, name + " is the counter file" + damage};
    return {};
}

std::string Prepared::DoesNotFit(std::uint64_t number) const {
    return "serial number " + std::to_string(number) + " does not fit in the " +
           Bytes(static_cast<std::uint64_t>(Wanted.Serial->Length)) + " of --serial (at most " +
           std::to_string(chip::LargestSerial(*Wanted.Serial)) + ")";
}

Error Prepared::NoRoomForNumber() {
    if (!Wanted.Serial)
        return {};
    std::optional<std::uint64_t> next;
    if (Counter) {
        if (Counter->Peek(next))
            return {}; // the counter file cannot be read: taking the number says why
    } else {
        next = Sequence->Peek();
    }
    if (!next)
        return {Kind::Usage, "no serial number is left: " + std::to_string(~std::uint64_t{0}) +
                                 ", the largest, was handed out"};
    if (*next > chip::LargestSerial(*Wanted.Serial))
        return {Kind::Usage, DoesNotFit(*next)};
    return {};
}

Error Prepared::Take(std::uint64_t& number) {
    const std::uint64_t largest = chip::LargestSerial(*Wanted.Serial);
    std::optional<std::string> problem;
    if (Counter) {
        problem = Counter->Take(number, largest);
    } else if (const auto taken = Sequence->Take(largest)) {
        number = *taken;
    } else {
        number = Sequence->Peek().value_or(~std::uint64_t{0});
        problem = "no serial number is left";
    }
    if (!problem)
        return {};
    if (number > largest)
        return {Kind::Usage, DoesNotFit(number)};
    return {Kind::File, *problem};
}

std::optional<std::string> Prepared::Settle(std::uint64_t number, bool used) {
    if (!used) {
        Release(number);
        return std::nullopt;
    }
    if (Counter)
        return Counter->Done(number);
    Sequence->Done(number);
    return std::nullopt;
}

void Prepared::Release(std::uint64_t number) {
    if (Counter)
        Counter->Release(number);
    else
        Sequence->Release(number);
}

Error Prepared::Log(const std::string& port, const ChipResult& result) {
    if (!CsvFile)
        return {};
    const bool ok = !result.Cause;
    chip::LogEntry entry{std::chrono::system_clock::now(),
                         port,
                         Wanted.Chip ? Wanted.Chip->Name : std::string(),
                         std::string(CommandName(Wanted.Action)),
                         result.Serial,
                         ok ? result.Crc : std::nullopt,
                         ok ? std::string("OK") : result.ResultText(),
                         result.Seconds,
                         Wanted.Serial ? std::optional<bool>(result.SerialUsed) : std::nullopt};
    if (auto problem = CsvFile->Append(entry))
        return {Kind::File, *problem};
    return {};
}

} // namespace jobs
