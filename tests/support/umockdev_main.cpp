// The main of the programs that talk to emulated USB devices: under umockdev's preload library
// first, so that they see its testbed and never the machine's devices.
#include "support/usb_emulation.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing_support::RunUnderUmockdev(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
