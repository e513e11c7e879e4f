// Another process for the file tests: opens the file named by its argument with one of our
// streams and says by its exit code what happened: 0 opened, 1 refused as in use, 2 refused
// for another reason, 3 used wrongly.
#include "platform/exceptions.h"
#include "platform/files.h"

#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 3;
    try {
        platform::TFileStream stream(argv[1], platform::FileMode::OpenRead);
        return 0;
    } catch (const platform::EFOpenError& e) {
        return std::string(e.what()).ends_with(platform::FileInUseReason) ? 1 : 2;
    }
}
