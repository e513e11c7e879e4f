#pragma once

// programator-cli run inside the test's process, against emulated buses and boards.

#include "cli/run.h"
#include "support/temp_folder.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class CliRunner {
public:
    explicit CliRunner(const std::string& folder) : Files(folder) {}

    // One run, its output in Out and Err (emptied first), not at a terminal.
    int Run(const std::vector<std::string>& args) {
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, false};
        console.Pause = Pause;
        return cli::Run(args, console);
    }
    // `bytes` as the file `name` in Files: its path.
    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = Files.Path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    TempFolder Files;
    std::ostringstream Out, Err;
    std::function<bool()> Pause;
};

} // namespace testing_support
