#pragma once

#include "studio/operations.h"

#include <cstdint>
#include <string>

namespace studio {

// "64 bytes" in the user's language (Czech has a form for one, for two to four and for the rest).
std::string BytesText(std::uint64_t count);

// The studio's operations on the job layer, the one the command line runs: each opens the
// port (its cable self-tested), does its work on the chip and leaves the bus idle. The texts
// are the user's language, the causes the job layer gives inside them.
class JobRunner : public OperationRunner {
public:
    OperationResult Run(const OperationRequest& request, const Callbacks& callbacks,
                        std::stop_token stop) override;
};

} // namespace studio
