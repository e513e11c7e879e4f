#pragma once

#include "studio/operations.h"

namespace studio {

// The studio's operations on the job layer, the one the command line runs: each opens the
// port (its cable self-tested), does its work on the chip and leaves the bus idle. The texts
// are the user's language, the causes the job layer gives inside them.
class JobRunner : public OperationRunner {
public:
    OperationResult Run(const OperationRequest& request, const Callbacks& callbacks,
                        std::stop_token stop) override;
};

} // namespace studio
