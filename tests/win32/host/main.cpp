/*
 * Runs the tests once the DLL path is set from the command line; InitGoogleTest goes first because
 * it takes its own flags out of argv.
 */
#include <gtest/gtest.h>

#include "trader_host.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    host::DllPath() = host::DllPathFromArgs(argc, argv);
    return RUN_ALL_TESTS();
}
