#pragma once

// The job layer: what the command line does to chips, free of how it is shown. A run is
// prepared once (every input read and checked before any port opens), a port is opened (its
// cable self-tested), and a job on the chip in place returns its result as a value. No
// printing and no Qt here.

#include "bus/adapter.h"
#include "bus/ch341a.h"
#include "bus/i2cdev.h"
#include "chip/chips.h"
#include "chip/fastmaster.h"
#include "chip/programmer.h"
#include "image/hexfile.h"
#include "image/image.h"
#include "image/image_files.h"
#include "image/srecord.h"
#include "platform/error.h"
#include "production/production.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jobs {

using platform::Error;
using platform::WorseStatus;
using Kind = platform::ErrorKind;

enum class Command { Detect, Read, Write, Verify, Erase };

// The word that names the command on the command line: "erase".
std::string_view CommandName(Command command);

// What to do to each chip, and the inputs of the run.
struct Request {
    Command Action = Command::Detect;
    std::string File;
    // Write, verify: the image itself instead of File's.
    std::optional<chip::Image> Data;
    // Read: the chip's bytes back in ChipResult::Data instead of File.
    bool KeepData = false;
    std::optional<chip::ChipInfo> Chip;
    int Address = 0;
    std::int32_t Speed = chip::DefaultSpeed;
    bool SpeedGiven = false; // --speed was given (an adapter of its own clock takes none)
    bus::LineAdapter::Wiring Wiring = bus::LineAdapter::Wiring::Inverting;
    std::uint32_t Offset = 0;
    std::optional<std::uint32_t> Length;
    chip::Format FileFormat = chip::Format::Auto;
    std::uint8_t Fill = 0xFF;
    bool NoVerify = false, ByteWrite = false, OnlyChanged = false;
    // Production programming.
    std::optional<chip::SerialField> Serial;
    std::optional<std::uint64_t> SerialStart;
    std::string SerialFile;
    std::string LogFile;
    bool Repeat = false;
};

enum class PortKind { Serial, I2cDev, Ch341a };

// An adapter of messages as it was opened, for each front end to say in its words.
struct NativeAdapter {
    PortKind Kind = PortKind::Serial; // Serial: none
    int Bus = -1;                     // i2c-dev: the bus's number
    std::string Name;                 // i2c-dev: the bus's name in sysfs; CH341A: the port's name
    std::int32_t Hz = 0;              // CH341A: the clock it runs at
    std::int32_t Asked = 0; // CH341A: the clock asked for where it is not one of its rates
};

// What detect found, beside the answers.
struct DetectFound {
    // The adapter and its clock, where it is no serial cable: "CH341A ch341a:1-2, 100 kHz".
    std::string Adapter;
    NativeAdapter Native;     // the same as values
    bus::AdapterReport Cable; // the self-test's report
    chip::Reach Clock;        // the clock the cable allows
    bool SdaHigh = false, SclHigh = false;
    std::vector<int> Answering; // chip addresses
    // Addresses a kernel driver holds, which could not be probed: why, for each.
    std::vector<std::string> Held;
};

// What a job on one chip came to.
struct ChipResult {
    Error Cause;            // why it failed; None when it succeeded
    bool Untouched = false; // a stop came while a file kept the job waiting: no port was opened
    bool PortGone = false;  // the port stopped working: no chip can follow on it
    std::vector<chip::Range> Written;        // page writes ended by their STOP
    chip::Format Format = chip::Format::Raw; // of the file, as read or written
    std::uint64_t Bytes = 0;                 // of the image, or read
    std::vector<std::uint8_t> Data;          // read with KeepData: what the chip holds
    std::vector<chip::Range> ImageRanges;    // of the image written or erased
    std::vector<chip::Range> Changed;        // of what was written (all of it, or changed pages)
    std::uint64_t ChangedBytes = 0;
    double Seconds = 0;
    std::optional<std::uint32_t> Crc;    // of the image read, written or verified
    std::optional<std::uint64_t> Serial; // the number the chip was given
    bool SerialUsed = false;             // the chip may hold it: it is never handed out again
    std::optional<DetectFound> Detected;
    // The bookkeeping after the chip: the log line that could not be appended, and the serial
    // number that could not be marked used up.
    Error LogProblem, SerialProblem;

    bool Ok() const { return !Cause && !SerialProblem; }
    // The chip's result without the log's: the kind of the cause, or File for its number.
    Kind Outcome() const;
    // With the log's failure.
    Kind Worst() const;
    // "OK", the cause's text, or "failed".
    std::string ResultText() const;
};

// Progress of the job at hand, and a stop asked for from any thread.
struct Callbacks {
    std::function<void(chip::Phase, std::uint64_t bytes)> PhaseBegins;
    std::function<void(std::uint64_t bytes)> Progress;
    // Polled between pages and read bytes: true ends the job with the bus idle.
    std::function<bool()> StopRequested;
};

// What the ports of one run share: the request, the image read once, where the serial numbers
// come from and the log.
class Prepared {
public:
    explicit Prepared(const Request& request);

    // Reads and checks every input before any port opens: the log (that it is no other file of
    // the run, `ports` included, and can take lines), then the image. The log's problem is
    // returned; the image's is kept for each job to report (InputProblem()). `reading` is
    // called just before the image is read (standard input may wait for its end).
    Error Prepare(const std::vector<std::string>& ports, const std::function<void()>& reading = {});

    const Request& Job() const { return Wanted; }
    const Error& InputProblem() const { return InputError; }
    const chip::Image& Image() const { return Input; }
    chip::Format InputFormat() const { return Format; }

    // Why the next chip can get no number that fits --serial; None when it can, or when the
    // counter file cannot be read (taking the number says why).
    Error NoRoomForNumber();
    // The next number, taken; a File error (or Usage, when it does not fit) when none can be.
    Error Take(std::uint64_t& number);
    // The number used up or given back; the reason when the counter cannot be marked.
    std::optional<std::string> Settle(std::uint64_t number, bool used);
    void Release(std::uint64_t number);
    // The chip's line in the log, when there is one.
    Error Log(const std::string& port, const ChipResult& result);

private:
    std::string DoesNotFit(std::uint64_t number) const;
    Error LogClash(const std::vector<std::string>& ports) const;

    Request Wanted;
    chip::Image Input;
    chip::Format Format = chip::Format::Raw;
    Error InputError;
    std::optional<chip::SerialCounter> Counter;
    std::optional<chip::SerialSequence> Sequence;
    std::optional<chip::CsvLog> CsvFile;
};

// What a port's name asks for: "i2c:N" and "/dev/i2c-N" a Linux i2c-dev bus, "ch341a" and
// "ch341a:…" a CH341A board, anything else a serial port (or a simulated one).
PortKind KindOfPort(const std::string& name);

// Where i2c-dev buses are looked for (/dev and /sys); a test's seam, set before any run.
void SetI2cDevPlaces(const bus::I2cDevPlaces& places);
const bus::I2cDevPlaces& I2cDevPlaces();

// The CH341A's clock for --speed: the fastest of its rates not above `hz` (its slowest, 20 kHz,
// below that); 100 kHz without --speed.
std::int32_t Ch341aClock(std::int32_t hz, bool given);

// A port of the run, opened once for chip after chip: a serial port with the bit-banging
// master on its modem lines, or an adapter of messages of its own (i2c-dev, CH341A).
class Port {
public:
    Port(std::string name, std::int32_t speed,
         bus::LineAdapter::Wiring wiring = bus::LineAdapter::Wiring::Inverting,
         bool speedGiven = false)
        : Name(std::move(name)), Speed(speed), Wiring(wiring), SpeedGiven(speedGiven),
          What(KindOfPort(Name)) {}

    // Opens the port and self-tests its cable, unless it is open already; Port when it cannot be
    // opened or its cable cannot carry the bus, Bus when it failed during the self-test
    // (Lost()), Usage when its name asks for no such thing.
    Error Open();
    // The port stopped working while it was being opened.
    bool Lost() const { return PortLost; }
    bool IsOpen() const { return Native ? true : Master && Master->Connected; }
    // Whether a chip acknowledges its control byte at `address` now (nothing is written).
    bool Present(const chip::ChipInfo& chip, int address);
    // Leaves the bus idle and releases the port.
    void Close();

    const std::string& PortName() const { return Name; }
    PortKind Kind() const { return What; }
    // The bit-banging master of a serial port, once it is open.
    chip::TFastMaster& Bus() { return *Master; }
    // The adapter of an i2c-dev or CH341A port, once it is open; null on a serial port.
    bus::MessageAdapter* Messages() { return Native.get(); }
    // The i2c-dev adapter, once open; null on other ports.
    bus::I2cDevAdapter* I2cDev() { return What == PortKind::I2cDev ? I2c : nullptr; }
    // The cable's self-test, once the port is open.
    const bus::AdapterReport& Cable() const { return Report; }
    // The adapter and its clock in words, once open, for detect and the progress line; "" on a
    // serial port: "i2c-dev bus 1 (MCP2221 usb-i2c bridge), the clock its driver sets",
    // "CH341A ch341a:1-2, 100 kHz (--speed 300000 rounded down to the board's rate)".
    const std::string& AdapterText() const { return Described; }
    const NativeAdapter& Adapter() const { return Facts; }
    // The same, short, for the progress line: "i2c-1 (MCP2221 usb-i2c bridge)", "CH341A 100 kHz".
    const std::string& AdapterBrief() const { return Brief; }
    // Why the adapter of messages stopped working, in words.
    std::string AdapterFailure() const;

private:
    Error OpenNative();

    std::string Name;
    std::int32_t Speed;
    bus::LineAdapter::Wiring Wiring;
    bool SpeedGiven;
    PortKind What;
    std::optional<chip::TFastMaster> Master;
    std::unique_ptr<bus::MessageAdapter> Native;
    bus::I2cDevAdapter* I2c = nullptr;   // Native, on an i2c-dev port
    bus::Ch341aAdapter* Board = nullptr; // Native, on a CH341A port
    std::string Described, Brief;
    NativeAdapter Facts;
    bus::AdapterReport Report;
    bool PortLost = false;
};

// One job on the chip at `port`: opens the port when it is not open, runs the request's
// command, keeps the books (the log line, then the serial number used up or given back) and
// returns what came of it. With `close`, a job that succeeded releases the port before its
// output file is committed. The bus is left idle whatever happens, a stuck line aside.
ChipResult RunJob(Prepared& run, Port& port, const Callbacks& callbacks, bool close);

// Opens the port for chip after chip and frees its bus, as a job would before its work.
Error OpenPort(Prepared& run, Port& port, const Callbacks& callbacks);

// The CRC-32 of an image's bytes, its segments one after the other.
std::uint32_t ImageCrc(const chip::Image& image);

// The segments' ranges of an image.
std::vector<chip::Range> RangesOf(const chip::Image& image);

// "0x0040..0x007F, 0x7FC0..0x7FFF": the first four ranges, and how many more.
std::string RangeList(const std::vector<chip::Range>& ranges);
// The same with the byte count: "... (128 bytes)".
std::string Ranges(const std::vector<chip::Range>& ranges);
// "1 byte", "2 bytes".
std::string Bytes(std::uint64_t count);

} // namespace jobs
