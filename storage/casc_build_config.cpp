/*
 * Turns build-config text into a map from key to value tokens, and finds that text on disk.
 * findBuildConfig walks the config folder and returns the first file that holds both a root line
 * and an encoding line. parseBuildConfig then cuts that text into lines and hands each value part
 * to splitTokens, so a caller reads the file first and parses it second.
 */
#include "storage/casc_build_config.h"

#include <filesystem>
#include <system_error>

#include "core/file_bytes.h"

namespace varnu {

namespace {

constexpr size_t kShortestConfigLine = 3;

std::vector<std::string> splitTokens(const std::string& value) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The loop runs once past the last blank, so the final token is taken too. Doubled or trailing
    // blanks yield empty pieces, which are dropped: "c1  e1\r" gives "c1" and "e1".
    while (start <= value.size()) {
        size_t blank = value.find(' ', start);
        if (blank == std::string::npos) blank = value.size();
        std::string token = value.substr(start, blank - start);
        if (!token.empty() && token.back() == '\r') token.pop_back();
        if (!token.empty()) tokens.push_back(std::move(token));
        start = blank + 1;
    }
    return tokens;
}

}  // namespace

CascBuildConfig parseBuildConfig(const std::string& text) {
    CascBuildConfig config;
    size_t start = 0;
    while (start <= text.size()) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        const std::string line = text.substr(start, newline - start);
        start = newline + 1;

        if (line.size() < kShortestConfigLine || line[0] == '#') continue;
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        // Only the value side is split and loses its carriage returns; the key is everything
        // before the first " = ", blanks included.
        config[line.substr(0, equals)] = splitTokens(line.substr(equals + 3));
    }
    return config;
}

bool findBuildConfig(const std::string& configDir, std::string& text) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(configDir, fs::directory_options::none, error);
    // An error from opening or advancing the iterator ends the walk, which then reports that
    // nothing was found.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError)) continue;
        if (it->path().filename().string().compare(0, 2, "._") == 0) continue;
        const uintmax_t size = it->file_size(statusError);
        if (statusError || size > kMaxBuildConfigBytes) continue;

        const std::vector<uint8_t> bytes = readFileBytes(it->path().string());
        std::string candidate(bytes.begin(), bytes.end());
        if (candidate.find("root = ") != std::string::npos && candidate.find("encoding = ") != std::string::npos) {
            text = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace varnu
