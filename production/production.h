#pragma once

// Programming for a production line: a CRC-32 of what a chip is given, a serial number written into
// each chip, the counter file that hands the numbers out, the CSV log, chip after chip on one
// port and several ports at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "platform/file_lock.h"

namespace chip {

// The CRC-32 of zip, PNG and Ethernet (reflected polynomial 0xEDB88320, starting from and ending
// with all ones): Crc32("123456789") is 0xCBF43926. `previous` continues a CRC over more data.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous = 0);

// "0x1A2B3C4D"
std::string CrcText(std::uint32_t crc);

// How a serial number is laid out in the chip.
enum class SerialFormat {
    BigEndian,    // binary, the most significant byte first
    LittleEndian, // binary, the least significant byte first
    Bcd,          // two decimal digits a byte, the most significant first, zero-padded
    Ascii,        // decimal digits as text, zero-padded to the length
};

// Where the number goes: --serial ADDR:LEN[:FORMAT].
struct SerialField {
    std::uint32_t Address = 0;
    int Length = 0; // 1..8 bytes
    SerialFormat Format = SerialFormat::BigEndian;
};

// Reads "ADDR:LEN[:FORMAT]" (ADDR decimal or 0x.., LEN 1..8, FORMAT be, le, bcd or ascii; be
// when left out) for a chip of `capacity` bytes; the reason when it is not one.
std::optional<std::string> ParseSerialField(std::string_view text, std::uint32_t capacity,
                                            SerialField& field);

// The largest number the field holds.
std::uint64_t LargestSerial(const SerialField& field);

// The bytes of `number` in the field's layout, or nothing when it does not fit.
std::optional<std::vector<std::uint8_t>> EncodeSerial(const SerialField& field,
                                                      std::uint64_t number);

// Looked at, never opened (platform/file_lock.h).
using platform::NotARegularFile;

using platform::FileLock;

// The counter file: serial numbers handed out to chips, each once. The file's first line is the
// number the next chip gets (a user starts a run by writing "1000" into it); below it, lines
// "in-use N" for numbers handed out to a chip that is being programmed, and "done N" for numbers
// used above a number that was given back. A number is used up (Done) once any byte of it was
// sent to its chip, whatever came of the chip; only a number that never reached the bus is given
// back (Release), and the next chip gets it. Every change is made under the file's lock and
// written whole (a new file that replaces the old), so that two programs on one PC, or two ports
// of one program, never hand out one number twice. A program that dies between Take and Done
// leaves its "in-use" line for good: its number is a gap, never handed out twice, and the first
// line moves on past it. The largest number, 18446744073709551615, is the last: nothing wraps.
class SerialCounter {
public:
    explicit SerialCounter(std::filesystem::path path) : Path(std::move(path)) {}

    // The next free number, now marked in use; the reason when the file cannot be read or
    // written, or holds no number, or no number is left. A next number above `largest` (too large
    // for its field) is not taken: `number` says which it is, and the file is left as it was.
    std::optional<std::string> Take(std::uint64_t& number,
                                    std::uint64_t largest = ~std::uint64_t{0});
    std::optional<std::string> Done(std::uint64_t number);
    std::optional<std::string> Release(std::uint64_t number);

    // The number Take would hand out now, read without a change (nothing in `number` when none is
    // left); the reason when the file cannot be read or holds no number.
    std::optional<std::string> Peek(std::optional<std::uint64_t>& number) const;

    // The file's next number, for messages; nothing when it cannot be read.
    std::optional<std::uint64_t> Next() const;

    const std::filesystem::path& FileName() const { return Path; }

private:
    struct State;
    std::optional<std::string> Change(const std::function<bool(State&)>& change);

    std::filesystem::path Path;
};

// Serial numbers from --serial-start N on, counted in memory: the same rules as the counter
// file for the ports of one program.
class SerialSequence {
public:
    explicit SerialSequence(std::uint64_t first) : Next(first) {}
    // The next free number, now in use; nothing when it is above `largest` or none is left.
    std::optional<std::uint64_t> Take(std::uint64_t largest = ~std::uint64_t{0});
    // The number Take would hand out now; nothing when none is left.
    std::optional<std::uint64_t> Peek();
    void Done(std::uint64_t number);
    void Release(std::uint64_t number);

private:
    std::optional<std::uint64_t> Free() const;

    std::mutex Lock;
    std::uint64_t Next;
    std::vector<std::uint64_t> InUse, DoneAbove;
};

// One line of the log.
struct LogEntry {
    std::chrono::system_clock::time_point Time;
    std::string Port, Chip, Command;
    std::optional<std::uint64_t> Serial;
    std::optional<std::uint32_t> Crc;
    std::string Result; // "OK" or the failure
    double Seconds = 0;
    // With a serial number: whether the chip may hold it (it is used up, never handed out
    // again), or it was given back.
    std::optional<bool> SerialUsed;
};

// "2026-12-25T04:17:48Z"
std::string IsoTime(std::chrono::system_clock::time_point time);

// The CSV log that --log appends to, one line per chip, with a header when the file is new:
//   time,port,chip,command,serial,crc32,result,seconds,serial_used
// time in ISO 8601 (UTC); serial empty without --serial; crc32 (0x and 8 hexadecimal digits) for
// a chip that succeeded, else empty: that of the image's bytes at their addresses, the serial
// number in place, taken in address order with the gaps between them left out (for a raw file
// without --serial, the file's own CRC-32), the same figure as the summary and the JSON give;
// result "OK" or the failure; serial_used "true" when the chip may hold its serial number (a
// byte of it was sent), "false" when the number was given back, empty without --serial.
// A log begun before serial_used was added keeps its header and gets lines without it.
// A line is written whole under the file's lock, so ports and programs can share one log.
class CsvLog {
public:
    explicit CsvLog(std::filesystem::path path) : Path(std::move(path)) {}
    std::optional<std::string> Append(const LogEntry& entry);
    // Why a line could not be appended, found before any chip is programmed: the file is a
    // folder, its folder is missing, it is write-protected, it holds something that is not a log
    // (its first line is not the header), or it or its lock cannot be written. Creates the file
    // empty when it is missing (its header comes with the first line).
    std::optional<std::string> Check() const;
    const std::filesystem::path& FileName() const { return Path; }

    static const char* Header();
    // The header of the logs begun before the column serial_used.
    static const char* FirstHeader();
    static std::string Line(const LogEntry& entry, bool serialUsed = true);

private:
    std::filesystem::path Path;
};

// What one chip came to in a run of chip after chip.
struct ChipResult {
    bool Ok = false;
    bool Stop = false; // the run ends after this chip (Ctrl-C, or a fault of the port itself)
};

// The loop of --repeat: wait for a chip to answer, program it, report, wait for it to be taken
// out, and again, until StopRequested. The hooks are its seams: Present probes the socket,
// Pause waits between probes (a sleep on a real port; a test moves a manual clock and swaps the
// chip) and returns false to end the run there, Program does the work on the chip in place and
// reports it.
struct RepeatHooks {
    std::function<bool()> Present;
    std::function<bool()> Pause;
    std::function<bool()> StopRequested;
    std::function<ChipResult()> Program;
    // Called once while the loop waits for a chip, and once while it waits for its removal.
    std::function<void(bool waitingForChip)> Waiting;
};
struct RepeatSummary {
    int Programmed = 0, Failed = 0;
};
RepeatSummary RunRepeat(const RepeatHooks& hooks);

// Puts `bytes` at `address` into the image, over what it holds there, as segments joined where
// they touch (a serial number on top of the image).
void PutBytes(Image& image, std::uint32_t address, std::span<const std::uint8_t> bytes);

// Runs `work` for each port at once, one thread per port, and returns each one's exit status in
// the ports' order.
std::vector<int> RunOnEachPort(const std::vector<std::string>& ports,
                               const std::function<int(std::size_t index)>& work);

} // namespace chip
