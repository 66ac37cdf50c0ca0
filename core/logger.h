#pragma once

// The process-wide logger. Every reader of game formats and every client-format writer reports
// through it, from any thread.
//
// A line looks like "[2026-03-05 14:07:09.042] [WARN ] hello": local time with milliseconds,
// the level padded to five characters, the message with the user's home folder written as "~".
// Lines go to standard output (unless VARNU_LOG_STDOUT starts with "0") and to a log file.
//
// Nothing is read or opened until the first message that passes the level filter: only then are
// the VARNU_LOG_ variables read and "logs/varnu.log" under the working directory created (or one
// fallback folder used). A run that logs nothing leaves an earlier log file untouched.
//
// A message equal to the previous one (same level, same text) arriving within the dedupe window
// of the previous occurrence is counted instead of written; the count is reported as
// "Previous message repeated N times" before the next line that is written.
//
// Listeners: whoever runs work whose problems the user must see elsewhere than on the console
// (the window's build log) can be handed every line that is written, from any thread, while
// the work runs.

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/callbacks.h"

namespace varnu {

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

class Logger {
public:
    /// The single instance, constructed on first use (thread-safe) and destroyed at exit.
    static Logger& instance();

    /// True when `level` passes the minimum level. Takes no lock and never runs set-up; callers
    /// build a message's text only after this said yes.
    bool isEnabled(LogLevel level) const;

    /// Filters, sets up on first use, collapses repeats and writes one line.
    void log(LogLevel level, const std::string& message);

    /// Stores the minimum level. A later set-up still applies VARNU_LOG_LEVEL over it.
    void setMinLevel(LogLevel level);

    /// Flushes the log file when a line is waiting and the flush interval has passed.
    void flushIfDue();

    /// What the flush interval and the repeat window are measured with: the steady clock, or
    /// a clock a test moves by hand (set before the first message; nullptr: the steady clock
    /// again). A test of those intervals then never depends on how fast a busy machine runs it.
    using SteadyNow = std::chrono::steady_clock::time_point (*)();
    void useSteadyClock(SteadyNow clock);

    /// Hands every line written from now on at `level` or above to `sink` as well: its message
    /// as written (home folder redacted), without the time and the level, repeat notices
    /// included. The sink runs on the thread that logged, outside the logger's lock, and must
    /// not throw. Returns the key that removes it.
    uint64_t addListener(LogLevel level, LogSink sink);
    /// Hands that listener nothing more; returns once no call of its sink is under way.
    void removeListener(uint64_t key);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    struct Listener {
        uint64_t key = 0;
        LogLevel level = LogLevel::Warn;
        LogSink sink;
        std::atomic<int> callsUnderWay{0};
    };
    /// A written line on its way to a listener, once the lock is released.
    struct Delivery {
        std::shared_ptr<Listener> listener;
        std::string text;
    };

    Logger() = default;

    // All of these run with `mutex` held.
    void initFromEnvironment();
    void emitRepeatNotice(std::vector<Delivery>& deliveries);
    void writeLine(LogLevel level, const std::string& text, std::vector<Delivery>& deliveries);
    bool openFallbackFile(const std::string& fileName);

    static void deliver(std::vector<Delivery>& deliveries) noexcept;
    static Clock::time_point steadyClockNow() { return Clock::now(); }
    Clock::time_point steadyTime() const { return steadyNow.load(std::memory_order_relaxed)(); }

    std::atomic<int> minLevel{static_cast<int>(LogLevel::Warn)};
    std::mutex mutex;
    std::ofstream file;
    bool initialised = false;
    bool toStdout = true;
    Clock::time_point lastFlush{};
    uint32_t flushIntervalMs = 250;
    bool flushPending = false;
    bool dedupe = true;
    uint32_t dedupeWindowMs = 250;
    LogLevel lastLevel = LogLevel::Debug;
    std::string lastMessage;
    Clock::time_point lastTime{};
    uint64_t repeatCount = 0;
    std::vector<std::shared_ptr<Listener>> listeners;
    uint64_t nextListenerKey = 1;
    std::atomic<SteadyNow> steadyNow{&steadyClockNow};
};

/// Writes every occurrence of the home folder `home` inside `text` as "~". The match treats "/"
/// and "\" alike, is case-sensitive, and must end at the end of the text or before a character
/// that cannot belong to a file name (so /home/ann does not match inside /home/anna). A home of
/// fewer than two characters redacts nothing.
std::string redactHomeDir(const std::string& text, const std::string& home);

}  // namespace varnu
