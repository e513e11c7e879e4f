#pragma once

#include "sim/simulated_programmer.h"

#include <string>
#include <vector>

namespace testing_support {

// The trace as short words: "open", "close", "purge", "DTR+" / "DTR-" (asserted / released),
// "RTS+" / "RTS-", "?" for a status read and "d" for a Delay step, each followed by a space.
inline std::string Describe(const std::vector<sim::TraceEvent>& trace) {
    using K = sim::TraceEvent::Kind;
    std::string s;
    for (const auto& e : trace) {
        switch (e.What) {
        case K::Open:
            s += "open ";
            break;
        case K::Close:
            s += "close ";
            break;
        case K::Purge:
            s += "purge ";
            break;
        case K::Output:
            s += e.Line + (e.Value ? "+ " : "- ");
            break;
        case K::Sample:
            s += "? ";
            break;
        case K::Delay:
            s += "d ";
            break;
        }
    }
    return s;
}

// The SDA level at every rising edge of SCL: what a slave clocks in.
inline std::string SdaAtClockEdges(const std::vector<sim::TraceEvent>& trace) {
    std::string s;
    bool scl = true;
    for (const auto& e : trace) {
        if (e.Scl && !scl)
            s += e.Sda ? '1' : '0';
        scl = e.Scl;
    }
    return s;
}

} // namespace testing_support
