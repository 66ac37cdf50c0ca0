// Drives the logger from a fresh process, because the logger reads its environment only once.
// Each argument is one step:
//   <level>:<text>     log the text at debug, info, warn, error or fatal
//   sleep:<ms>         wait
//   clock              from here on the logger measures its intervals on a clock of the probe's,
//                      which stands still but for "pass"
//   pass:<ms>          move that clock on
//   show:<path>        write the file's current content to standard error, framed by "<<<" ">>>"
//   flush              Logger::flushIfDue
//   min:<level>        Logger::setMinLevel
//   limit:<bytes>      let no file of the process grow past <bytes>: writes beyond fail as on a
//                      full disk (0: no limit again)

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "core/logger.h"

using varnu::LogLevel;

namespace {

bool levelNamed(const std::string& word, LogLevel& level) {
    if (word == "debug") level = LogLevel::Debug;
    else if (word == "info") level = LogLevel::Info;
    else if (word == "warn") level = LogLevel::Warn;
    else if (word == "error") level = LogLevel::Error;
    else if (word == "fatal") level = LogLevel::Fatal;
    else return false;
    return true;
}

// The probe's clock: a steady-clock time that moves only when a "pass" step says so.
int64_t probeMilliseconds = 0;

std::chrono::steady_clock::time_point probeClock() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(probeMilliseconds));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        LogLevel level;
        if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (verb == "clock") {
            varnu::Logger::instance().useSteadyClock(&probeClock);
        } else if (verb == "pass") {
            probeMilliseconds += std::stoi(rest);
        } else if (verb == "show") {
            std::ifstream in(rest, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            std::cerr << "<<<" << content.str() << ">>>" << std::flush;
        } else if (verb == "limit") {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rest == "0" ? limit.rlim_max : std::stoull(rest);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        } else if (verb == "flush") {
            varnu::Logger::instance().flushIfDue();
        } else if (verb == "min" && levelNamed(rest, level)) {
            varnu::Logger::instance().setMinLevel(level);
        } else if (levelNamed(verb, level)) {
            auto& logger = varnu::Logger::instance();
            if (logger.isEnabled(level)) logger.log(level, rest);
        } else {
            std::cerr << "unknown step " << step << "\n";
            return 2;
        }
    }
    return 0;
}
