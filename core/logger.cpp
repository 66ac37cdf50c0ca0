/*
 * Holds the single logger's state behind one mutex. `log` checks the level without the lock; under
 * the lock it sets up from the environment on first use, folds repeats, writes a timestamped line
 * to standard output and the log file, and collects a copy for each listener whose level the line
 * meets. Those copies reach the sinks only after the lock is released, and each listener's count
 * of calls under way lets removeListener wait for them. The file is flushed at once for errors and
 * otherwise at most once per flush interval, with flushIfDue catching up on a line left waiting.
 */
#include "core/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ascii_case.h"

namespace varnu {

namespace fs = std::filesystem;

namespace {

// Every word is five characters wide, so messages line up after the level bracket.
const char* levelWord(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
    }
    return "?????";
}

std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The copy of HOME that every written line is redacted with: taken once, never refreshed.
const std::string& homeForLines() {
    static const std::string home = envOrEmpty("HOME");
    return home;
}

// Parses like strtoul in base 10; accepted only when a digit was read and the value is at most
// `limit`.
bool parseMilliseconds(const char* text, uint32_t limit, uint32_t& out) {
    // A missing variable leaves `out` untouched, so the default interval stays.
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    // Trailing text after the digits is ignored: "300ms" gives 300. A leading minus wraps to a
    // huge value, which the limit then rejects.
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || errno == ERANGE || value > limit) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool parseLevel(const std::string& text, LogLevel& out) {
    static const struct { const char* word; LogLevel level; } kLevels[] = {
        {"debug", LogLevel::Debug}, {"info", LogLevel::Info},   {"warn", LogLevel::Warn},
        {"warning", LogLevel::Warn}, {"error", LogLevel::Error}, {"fatal", LogLevel::Fatal},
    };
    // The table words are lower case, so the text is compared after toLower; both "warn" and
    // "warning" give Warn.
    const std::string lower = toLower(text);
    for (const auto& entry : kLevels) {
        if (lower == entry.word) {
            out = entry.level;
            return true;
        }
    }
    return false;
}

bool isNameCharacter(unsigned char c) {
    // Bytes of 0x80 and up count as name characters, so a home folder followed by a non-ASCII
    // letter is not taken as a whole folder.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c >= 0x80;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

int64_t wholeMillisecondsBetween(std::chrono::steady_clock::time_point from,
                                 std::chrono::steady_clock::time_point to) {
    // This can be negative when a hand-moved test clock goes back; callers compare against the
    // interval or check for a negative value.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The shared temporary folder is writable by every local user, so the last fallback lives in a
// folder of our own (named with our user id, mode 0700, owner checked) and the file is created
// without following a link: nobody else can point our truncating open at one of their choosing.
bool preparePrivateTempFolder(const fs::path& folder) {
    // An existing folder is accepted here, but only after lstat proves it is a real folder owned
    // by us; lstat rather than stat makes a link in its place fail S_ISDIR.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // Any group or other permission bit is cleared, so an existing folder ends up at 0700 like a
    // new one.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

bool createWithoutFollowingLinks(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last name is a link. The descriptor is closed at
    // once: this call only makes sure a plain file of ours is what the stream later opens.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

bool Logger::isEnabled(LogLevel level) const {
    // Relaxed is enough: the filter needs only some recent value, not ordering with other memory.
    return static_cast<int>(level) >= minLevel.load(std::memory_order_relaxed);
}

void Logger::setMinLevel(LogLevel level) {
    minLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

void Logger::useSteadyClock(SteadyNow clock) {
    steadyNow.store(clock ? clock : &steadyClockNow, std::memory_order_relaxed);
}

void Logger::log(LogLevel level, const std::string& message) {
    if (!isEnabled(level)) return;
    // The time is read before the lock, so waiting for the lock does not count toward the repeat
    // window.
    const Clock::time_point now = steadyTime();
    // Handed over once the lock is released, also when writing the line threw.
    std::vector<Delivery> deliveries;
    // Declared before the locked block, this object is destroyed after the lock_guard. Listeners
    // therefore run unlocked on every exit, including the early return for a repeat and an
    // exception from writeLine.
    struct DeliverOnExit {
        std::vector<Delivery>& deliveries;
        ~DeliverOnExit() { deliver(deliveries); }
    } deliverOnExit{deliveries};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!initialised) initFromEnvironment();

        // Empty messages are never folded. With the 250 ms window, the same text at 0, 100 and 300
        // ms is written once and counted twice, because lastTime moves to each repeat and the
        // window slides.
        if (dedupe && !lastMessage.empty() && level == lastLevel && message == lastMessage) {
            const int64_t elapsed = wholeMillisecondsBetween(lastTime, now);
            if (elapsed >= 0 && elapsed <= static_cast<int64_t>(dedupeWindowMs)) {
                ++repeatCount;
                lastTime = now;
                return;
            }
        }
        // Pending repeats are reported first, at the level they had, so the notice comes before
        // the differing line.
        emitRepeatNotice(deliveries);
        writeLine(level, message, deliveries);
        lastLevel = level;
        lastMessage = message;
        lastTime = now;
    }
}

uint64_t Logger::addListener(LogLevel level, LogSink sink) {
    auto listener = std::make_shared<Listener>();
    listener->level = level;
    listener->sink = std::move(sink);
    std::lock_guard<std::mutex> lock(mutex);
    // Keys start at 1 and only grow under the lock, so no two listeners share one.
    listener->key = nextListenerKey++;
    listeners.push_back(listener);
    return listener->key;
}

void Logger::removeListener(uint64_t key) {
    std::shared_ptr<Listener> removed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if ((*it)->key != key) continue;
            removed = *it;
            listeners.erase(it);
            break;
        }
    }
    // Lines already on their way were counted under the lock; none is added from now on.
    while (removed && removed->callsUnderWay.load() != 0) std::this_thread::yield();
}

void Logger::deliver(std::vector<Delivery>& deliveries) noexcept {
    for (Delivery& delivery : deliveries) {
        try {
            delivery.listener->sink(delivery.text);
        } catch (...) {
            // A listener that fails loses its line; the code that logged goes on.
        }
        // The count drops whether the sink returned or threw, so removeListener never waits on a
        // failed call.
        delivery.listener->callsUnderWay.fetch_sub(1);
    }
}

void Logger::flushIfDue() {
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = steadyTime();
    // The clock is read under the lock, so the interval is measured against the lastFlush the
    // writers left.
    if (!flushPending || !file.is_open()) return;
    if (wholeMillisecondsBetween(lastFlush, now) < static_cast<int64_t>(flushIntervalMs)) return;
    lastFlush = now;
    file.flush();
    flushPending = false;
}

void Logger::emitRepeatNotice(std::vector<Delivery>& deliveries) {
    if (repeatCount == 0) return;
    // This goes through writeLine, so listeners receive the notice as well.
    writeLine(lastLevel, "Previous message repeated " + std::to_string(repeatCount) + " times", deliveries);
    repeatCount = 0;
}

void Logger::writeLine(LogLevel level, const std::string& text, std::vector<Delivery>& deliveries) {
    // The home folder is taken from the cached copy, so changing HOME later does not change
    // redaction.
    const std::string redacted = redactHomeDir(text, homeForLines());
    for (const std::shared_ptr<Listener>& listener : listeners) {
        if (level < listener->level) continue;
        deliveries.push_back({listener, redacted});
        // Counted while the caller holds the mutex, before removeListener can take this listener
        // out of the list.
        listener->callsUnderWay.fetch_add(1);
    }

    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    const std::time_t seconds = static_cast<std::time_t>(nanos / 1000000000);
    // The milliseconds come from the same count as the seconds: nanos of 1,700,000,000,123,456,789
    // give seconds 1,700,000,000 and millis 123, written ".123".
    const int millis = static_cast<int>((nanos / 1000000) % 1000);
    std::tm local{};
    // localtime_r fills a local struct rather than shared static storage, since lines may come
    // from many threads.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char millisText[8];
    std::snprintf(millisText, sizeof millisText, "%03d", millis);

    std::string line;
    line.reserve(redacted.size() + 40);
    line.append("[").append(stamp).append(".").append(millisText).append("] [");
    line.append(levelWord(level)).append("] ").append(redacted);

    // A failed write (a full disk, a closed terminal) leaves a stream's error flag set, and a
    // stream with it set ignores every later write: clearing it first lets each line try again.
    if (toStdout) {
        if (!std::cout.good()) std::cout.clear();
        std::cout << line << '\n';
    }
    // Without a file, the line has still gone to standard output and the listeners.
    if (!file.is_open()) return;
    if (!file.good()) file.clear();
    file << line << '\n';
    const Clock::time_point now = steadyTime();
    // Error and Fatal lines are flushed at once. Lower lines are flushed only when the interval
    // has passed since the last flush; otherwise flushPending leaves them for flushIfDue or a
    // later line.
    if (level >= LogLevel::Error ||
        wholeMillisecondsBetween(lastFlush, now) >= static_cast<int64_t>(flushIntervalMs)) {
        file.flush();
        lastFlush = now;
        flushPending = false;
    } else {
        flushPending = true;
    }
}

void Logger::initFromEnvironment() {
    // Set first, so this runs once even if a later step fails.
    initialised = true;

    if (const char* value = std::getenv("VARNU_LOG_STDOUT"); value && value[0] == '0') {
        toStdout = false;
    }
    // Values above the caps of 10 s and 60 s are rejected outright rather than clamped.
    parseMilliseconds(std::getenv("VARNU_LOG_FLUSH_MS"), 10000, flushIntervalMs);
    if (const char* value = std::getenv("VARNU_LOG_DEDUPE")) {
        const char c = value[0];
        dedupe = !(c == '0' || c == 'f' || c == 'F' || c == 'n' || c == 'N');
    }
    parseMilliseconds(std::getenv("VARNU_LOG_DEDUPE_MS"), 60000, dedupeWindowMs);
    if (const char* value = std::getenv("VARNU_LOG_LEVEL")) {
        LogLevel level;
        // This may raise the level above the message that triggered set-up; that message has
        // already passed the filter and is still written.
        if (parseLevel(value, level)) setMinLevel(level);
    }
    std::string fileName = envOrEmpty("VARNU_LOG_FILE");
    if (fileName.empty()) fileName = "varnu.log";

    std::error_code ignored;
    // Errors are ignored here; whether the open succeeds decides if the fallback is tried.
    fs::create_directories("logs", ignored);
    file.open("logs/" + fileName, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) openFallbackFile(fileName);
    // The first flush interval is counted from set-up rather than from the clock's epoch.
    lastFlush = steadyTime();
}

bool Logger::openFallbackFile(const std::string& fileName) {
    const std::string configRoot = envOrEmpty("VARNU_CONFIG_ROOT");
    const std::string stateHome = envOrEmpty("XDG_STATE_HOME");
    const std::string home = envOrEmpty("HOME");
    std::error_code error;
    fs::path folder;
    bool privateTemp = false;
    // Fallback folders are tried in this order: VARNU_CONFIG_ROOT/logs, XDG_STATE_HOME/varnu/logs,
    // HOME/.local/state/varnu/logs, and only then a per-user folder in the shared temporary
    // folder.
    if (!configRoot.empty()) {
        folder = fs::path(configRoot) / "logs";
    } else if (!stateHome.empty()) {
        folder = fs::path(stateHome) / "varnu" / "logs";
    } else if (!home.empty()) {
        folder = fs::path(home) / ".local" / "state" / "varnu" / "logs";
    } else {
        const fs::path temp = fs::temp_directory_path(error);
        if (error) return false;
        folder = temp / ("varnu-logs-" + std::to_string(::geteuid()));
        privateTemp = true;
    }

    const fs::path path = folder / fileName;
    if (privateTemp) {
        if (!preparePrivateTempFolder(folder) || !createWithoutFollowingLinks(path)) return false;
    } else {
        // Errors are ignored; the open below decides success.
        fs::create_directories(folder, error);
    }
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) return false;
    // This is redacted with HOME as it is now, not the cached copy that lines use.
    std::cerr << "varnu: writing the log to " << redactHomeDir(path.string(), home) << "\n";
    return true;
}

std::string redactHomeDir(const std::string& text, const std::string& home) {
    // A home such as "/" would match every separator, so anything under two characters is left
    // alone.
    if (home.size() < 2) return text;
    std::string trimmed = home;
    while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();

    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool matches = text.size() - i >= trimmed.size();
        for (size_t k = 0; matches && k < trimmed.size(); ++k) {
            const char a = text[i + k], b = trimmed[k];
            matches = a == b || (isSeparator(a) && isSeparator(b));
        }
        const size_t end = i + trimmed.size();
        // With home "/home/ann", "/home/ann/x" gives "~/x" and "\home\ann" gives "~". In
        // "/home/anna" the byte after the match is 'a', so it is copied unchanged.
        if (matches && (end == text.size() || !isNameCharacter(static_cast<unsigned char>(text[end])))) {
            result += '~';
            i = end;
        } else {
            // On no match exactly one character is copied, so a match may start at any position.
            result += text[i++];
        }
    }
    return result;
}

}  // namespace varnu
