#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace studio {

// What the studio asks of a chip. The bus work itself lives below the studio: a runner does it,
// on the worker thread, and answers with a value.
enum class Operation {
    Connect,    // the port opened and its cable self-tested
    Detect,     // the addresses that answer
    Read,       // the chip into the buffer
    Write,      // the buffer into the chip (only what changed, when asked), then verified
    Verify,     // the chip against the buffer, the differences listed
    Erase,      // the chip filled with the fill byte
    BlankCheck, // every byte of the chip is the fill byte
    Compare,    // the chip against a file
    ReadTwice,  // two reads compared, for a clip that may slip
    Production, // chip after chip, each programmed, verified and numbered
};

struct OperationRequest {
    Operation What = Operation::Read;
    std::string Port;                 // as typed or chosen: "/dev/ttyUSB0", "com3", "sim:24LC02"
    std::string Chip;                 // as --chip takes it: "24LC256"
    int Pins = 0;                     // A2 A1 A0 as wired
    int SpeedHz = 0;                  // the bus clock asked for
    bool DirectWiring = false;        // an adapter without inverters (--wiring direct)
    std::vector<std::uint8_t> Buffer; // Write, Verify: the bytes meant for the chip
    std::vector<std::uint8_t> Origin; // Write with OnlyChanged: what the chip holds already
    bool OnlyChanged = false;
    std::uint8_t FillByte = 0xFF;
    std::string File; // Compare: the file, UTF-8
    // Production: the serial number's field as --serial takes it ("0x10:4:be"), the counter
    // file (shared with programator-cli and other stations) and the log, UTF-8; empty for none.
    std::string Serial, CounterFile, LogFile;
};

struct OperationProgress {
    std::string Phase;      // "writing", "verifying", ...
    std::uint64_t Done = 0; // bytes
    std::uint64_t Total = 0;
    // Production: the chip just done ("OK", "CHYBA"), its serial number and the counts so far.
    std::string Verdict;
    bool VerdictOk = false;
    std::string Serial;
    int Programmed = 0, Failed = 0;
};

struct OperationResult {
    bool Succeeded = false;
    bool Stopped = false;                   // ended by a stop request, at a page boundary
    std::string Message;                    // the outcome in the user's words
    std::vector<std::uint8_t> Bytes;        // Read: what the chip holds
    std::vector<std::uint32_t> Differences; // Verify, Compare, ReadTwice: unequal addresses
};

// Runs one operation to its end, on the thread that calls Run (the studio's worker thread):
// progress and log lines through the callbacks, from that thread; a stop request through the
// token, looked at between pages.
class OperationRunner {
public:
    struct Callbacks {
        std::function<void(const OperationProgress&)> Progress;
        std::function<void(const std::string&)> Log;
    };

    virtual ~OperationRunner() = default;
    virtual OperationResult Run(const OperationRequest& request, const Callbacks& callbacks,
                                std::stop_token stop) = 0;
};

} // namespace studio
