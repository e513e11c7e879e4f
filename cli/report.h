#pragma once

// The reporters: a job's result as the command line shows it. Each renders a value of the job
// layer and computes nothing of the job itself.

#include "cli/options.h"
#include "jobs/job.h"

#include <string>
#include <vector>

namespace cli {

// "text" as a JSON string.
std::string Json(const std::string& text);

// The error's line on the error stream: "programator-cli: error: TEXT", or for a verify that
// found differences and an interrupt "programator-cli: TEXT".
std::string ErrorLine(const jobs::Error& error);

// What detect found: the cable and the levels of the lines, then each answer.
std::vector<std::string> DetectLines(const Options& o, const jobs::DetectFound& found);

// The summary of a chip that succeeded: what was done, in what time, and the CRC-32; empty for
// detect, which has none.
std::string SummaryLine(const Options& o, const jobs::ChipResult& result);

// The line of chip `number` of --repeat, its exit status `status`.
std::string ChipLine(int number, const jobs::ChipResult& result, int status);

// The JSON line of one chip on `port`, its exit status `status`.
std::string JsonLine(const std::string& port, const Options& o, const jobs::ChipResult& result,
                     int status);

// The end of a --repeat run of `command`: "3 programmed, 1 failed" ("verified", "erased"), or as
// JSON, whose "programmed" counts the chips that passed whatever the command.
std::string RepeatTotals(const std::string& port, Command command, int passed, int failed,
                         bool json);

} // namespace cli
