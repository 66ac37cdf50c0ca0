// Sets the logger up before the first input. It reads its settings only on the first message
// that passes its level, so without this the Debug and Info lines of the readers (and the code
// that builds them) would only come alive after some input happened to log a warning.

#include "core/logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    varnu::Logger::instance().log(varnu::LogLevel::Warn, "fuzz run: logging at the level VARNU_LOG_LEVEL names");
    return 0;
}
