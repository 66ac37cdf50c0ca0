#include "tools/manifest.h"

#include <cstdlib>
#include <fstream>

#include "core/atomic_file.h"

namespace varnu::tools {

namespace {

constexpr char kEntriesToken[] = "\"entries\"";
constexpr char kPathToken[] = "\"p\":";
constexpr char kSizeToken[] = "\"s\":";
constexpr char kCrcToken[] = "\"h\":";
constexpr size_t kTokenLength = 4;  // the three value tokens: quote, letter, quote, colon

// Appends `text` with a backslash before every backslash and double quote.
void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
}

void appendCrcHex(std::string& out, uint32_t crc) {
    static const char kDigits[] = "0123456789abcdef";
    char hex[8];
    for (int i = 7; i >= 0; --i, crc >>= 4) hex[i] = kDigits[crc & 0xF];
    out.append(hex, sizeof hex);
}

// The quoted value that follows `token` somewhere after `from`; nothing when the token or the
// value's opening quote is missing.
bool findQuotedValue(const std::string& line, size_t from, const char* token, std::string& value) {
    const size_t at = line.find(token, from);
    if (at == std::string::npos) return false;
    size_t quote = line.find('"', at + kTokenLength);
    if (quote == std::string::npos) return false;
    ++quote;
    value = readQuotedString(line, quote);
    return true;
}

uint64_t readSize(const std::string& line, size_t from) {
    size_t at = line.find(kSizeToken, from);
    if (at == std::string::npos) return 0;
    at += kTokenLength;
    while (at < line.size() && line[at] == ' ') ++at;
    return std::strtoull(line.c_str() + at, nullptr, 10);
}

// Reads one line of the entries section into `entry`; false when it holds no entry.
bool parseEntryLine(const std::string& line, ManifestEntry& entry) {
    size_t position = line.find('"');
    if (position == std::string::npos) return false;
    ++position;
    entry.key = readQuotedString(line, position);
    if (entry.key.empty()) return false;
    findQuotedValue(line, position, kPathToken, entry.path);
    entry.size = readSize(line, position);
    std::string crc;
    if (findQuotedValue(line, position, kCrcToken, crc)) {
        entry.crc32 = static_cast<uint32_t>(std::strtoul(crc.c_str(), nullptr, 16) & 0xFFFFFFFFul);
    }
    return true;
}

}  // namespace

std::string readQuotedString(const std::string& line, size_t& position) {
    std::string token;
    while (position < line.size()) {
        const char c = line[position];
        if (c == '"') {
            ++position;
            return token;
        }
        if (c == '\\' && position + 1 < line.size()) {
            token += line[position + 1];
            position += 2;
        } else {
            token += c;
            ++position;
        }
    }
    position = line.size();
    return token;
}

bool writeManifest(const std::string& path, const std::string& basePath, const std::string& expansion,
                   const std::vector<ManifestEntry>& entries, std::string* error) {
    // The record of earlier runs is replaced only by a whole new one: a full disk or a stopped
    // run leaves the old file as it was.
    AtomicFile file(path);
    // The text goes out whenever this much has gathered, reusing one buffer: building the whole
    // of a large manifest first would cost fresh memory for all of it.
    constexpr size_t kFlushBytes = 256 * 1024;
    std::string text;
    text.reserve(kFlushBytes + 4096);
    text += "{\n";
    text += "  \"version\": 1,\n";
    text += "  \"basePath\": \"" + basePath + "\",\n";
    if (!expansion.empty()) text += "  \"expansion\": \"" + expansion + "\",\n";
    text += "  \"fileCount\": " + std::to_string(entries.size()) + ",\n";
    text += "  \"entries\": {\n";
    bool written = true;
    for (size_t i = 0; i < entries.size() && written; ++i) {
        const ManifestEntry& entry = entries[i];
        // Appended part after part: a line built of temporaries costs more than the write.
        text += "    \"";
        appendEscaped(text, entry.key);
        text += "\": {\"p\": \"";
        appendEscaped(text, entry.path);
        text += "\", \"s\": ";
        text += std::to_string(entry.size);
        text += ", \"h\": \"";
        appendCrcHex(text, entry.crc32);
        text += "\"}";
        text += i + 1 < entries.size() ? ",\n" : "\n";
        if (text.size() >= kFlushBytes) {
            written = file.write(text);
            text.clear();
        }
    }
    text += "  }\n";
    text += "}\n";
    const bool ok = written && file.write(text) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

ManifestMap loadManifest(const std::string& path) {
    ManifestMap entries;
    std::ifstream in(path);
    if (!in) return entries;
    bool inEntries = false;
    for (std::string line; std::getline(in, line);) {
        if (!inEntries) {
            inEntries = line.find(kEntriesToken) != std::string::npos;
            continue;
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;  // empty, or blanks and tabs only
        if (line[first] == '}') break;
        ManifestEntry entry;
        if (!parseEntryLine(line, entry)) continue;
        const std::string key = entry.key;
        entries[key] = std::move(entry);
    }
    return entries;
}

}  // namespace varnu::tools
