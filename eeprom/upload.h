#pragma once

#include "bus/i2c.h"

#include <functional>
#include <memory>
#include <string>

namespace eeprom {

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

using MasterFactory = std::function<std::unique_ptr<TI2CMaster>()>;

// One upload: write the source file into the EEPROM byte by byte, read it back into test.bin,
// compare. Outcomes are log lines; a file that cannot be opened or created, a speed text that is
// no integer and a short read throw the platform's exceptions (platform/exceptions.h) after the
// run has released everything it held.
void RunUpload(const UploadInput& input, UploadView& view, const MasterFactory& newMaster);

} // namespace eeprom
