#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How reading a source ended.
enum class SourceEnd {
    Read,        // the whole source is in `bytes`, or its first `limit` + 1 bytes
    Failed,      // the reason says why
    Interrupted, // a termination request came while the source kept us waiting
};

// Reads the whole of `fileName`, or standard input for "-": a file, a FIFO (waiting for its
// writer), a pipe or a terminal, until its end. Reading stops after `limit` + 1 bytes, which
// tells a caller that the source is larger than `limit`. A termination request (see
// TerminationSignals) while the source keeps us waiting ends the wait at once. The reason, in
// the system's words, is set for SourceEnd::Failed.
SourceEnd ReadSource(const std::string& fileName, std::uint64_t limit,
                     std::vector<std::uint8_t>& bytes, std::string& reason);

} // namespace platform
