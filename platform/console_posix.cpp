#include "console.h"

#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::ostream& StandardOutput() {
    return std::cout;
}

std::ostream& StandardError() {
    return std::cerr;
}

bool IsStandardOutput(const std::string& fileName) {
    struct stat out {};
    struct stat file {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(fileName.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

void ReportClosedPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
