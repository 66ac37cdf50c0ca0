// Loads ADT tiles in a process of their own, for the log lines limited once per process.
// Each argument is one step:
//   level:<debug|warn>   set the logger's minimum level
//   load:<path>          load the file as a terrain tile

#include <iostream>
#include <string>

#include "core/file_bytes.h"
#include "core/logger.h"
#include "formats/adt/adt_loader.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "level" && (rest == "debug" || rest == "warn")) {
            varnu::Logger::instance().setMinLevel(rest == "debug" ? varnu::LogLevel::Debug : varnu::LogLevel::Warn);
        } else if (verb == "load") {
            if (!varnu::ADTLoader::load(varnu::readFileBytes(rest)).loaded) return 1;
        } else {
            std::cerr << "unknown step " << step << "\n";
            return 2;
        }
    }
    return 0;
}
