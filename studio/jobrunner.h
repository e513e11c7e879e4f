#pragma once

#include "jobs/job.h"
#include "studio/operations.h"

#include <cstdint>
#include <string>

namespace studio {

// "64 bytes" in the user's language (Czech has a form for one, for two to four and for the rest).
std::string BytesText(std::uint64_t count);

// An i2c-dev bus or a CH341A board as opened, in the user's language: "i2c-dev bus 1 (MCP2221),
// at the clock its driver sets", "CH341A ch341a, 100 kHz (300000 Hz asked for: the board's rate
// below it)".
std::string NativeAdapterText(const jobs::NativeAdapter& adapter);

// The studio's operations on the job layer, the one the command line runs: each opens the
// port (its cable self-tested), does its work on the chip and leaves the bus idle. The texts
// are the user's language, the causes the job layer gives inside them.
class JobRunner : public OperationRunner {
public:
    OperationResult Run(const OperationRequest& request, const Callbacks& callbacks,
                        std::stop_token stop) override;
};

} // namespace studio
