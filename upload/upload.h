#pragma once

#include "bus/i2c.h"

#include <cstdint>
#include <string>

namespace upload {

// What a run shows while it works: in the program the main window's controls, in tests a
// recording. All texts are UTF-8.
class UploadView {
public:
    virtual ~UploadView() = default;
    virtual void AddLogLine(const std::string& line) = 0; // inserted at the top of the log
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual void SetCounterText(const std::string& text) = 0; // the byte counter label
    virtual void PumpMessages() = 0;                          // handle pending events once
};

struct UploadInput {
    std::string SourcePath;    // as typed; a relative path resolves against the current folder
    std::string PortName;      // as typed
    std::string SpeedText;     // the SCL frequency in Hz, as typed
    std::string TestBinFolder; // the folder of test.bin, with its trailing separator
};

// One upload: write the source file into the EEPROM byte by byte, read it back into test.bin,
// compare. The run's master is a fresh one that prototype.Create() makes once the files are
// open. Outcomes are log lines; a file that cannot be opened or created, a speed text that is
// no integer and a short read throw the platform's exceptions (platform/exceptions.h) after the
// run has released everything it held.
//
// After each byte's STOP the chip runs its internal write cycle (up to 5 ms) and acknowledges
// nothing meanwhile, so a refused 0xA0 before a write, and before the read-back, is repeated
// (START, 0xA0) until the chip answers, by acknowledge polling (bus/polling.h) with a limit of
// AckPollMs.
void RunUpload(const UploadInput& input, UploadView& view, const TI2CMaster& prototype);

// Why the line self-test refused the adapter, as the log says it.
std::string AdapterRefusal(const bus::AdapterReport& report);

// Why the port did not open, as the log says it, from the serial port's last error code.
std::string OpenFailure(int lastError);

// Why the run stopped getting answers, as the log says it, when a call on the open port has
// failed: the adapter stopped answering (a USB cable pulled out, say). It goes before the
// run's own line, which then only tells where the run noticed.
std::string PortLost();

// How long acknowledge polling waits for the chip, in milliseconds.
inline constexpr int AckPollMs = 10;

// The progress bar's position for the index-th byte (from 1) of a loop over `size` bytes:
// index / (size / 100), both divisions with a 64-bit significand rounded to nearest, the
// quotient truncated toward zero. For 9, 15 and 18 bytes the last byte gives 99, for most
// sizes (7, 14 and 100 among them) 100.
int ProgressValue(std::int32_t index, std::int64_t size);

// The byte counter's text for the index-th byte of `size`: "37/256 [B]".
std::string CounterText(std::int32_t index, std::int64_t size);

} // namespace upload
