// The main of every test program. The logger reads its settings once per process, on the first
// message that passes its level, so set it up here to let every line through, uncollapsed, to
// standard output, where LogCapture reads it.

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/logger.h"

int main(int argc, char** argv) {
    ::setenv("VARNU_LOG_LEVEL", "debug", 1);
    ::setenv("VARNU_LOG_DEDUPE", "0", 1);
    ::setenv("VARNU_LOG_STDOUT", "1", 1);
    varnu::Logger::instance().log(varnu::LogLevel::Warn, "test run: logging every line");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
