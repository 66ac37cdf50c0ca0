// The tool's CSV form of a data table, as read back by DBCFile::load.
//
//   # fields=3 strings=1         metadata line: '#', "fields=" N, optionally "strings=" a,b,...
//   1,"Stormwind ""Old Town""",7  one record per further non-empty line
//
// Cells are separated by commas. A quoted cell begins with '"' and doubles every '"' inside; it
// may hold commas and line feeds, which belong to its text (the writer puts texts between quotes
// unchanged, so a text with a line feed spans two lines of the file). A quoted text runs past its
// own line only to a closing quote followed by a comma, a line end or the end of the file. Numbers follow strtoul in
// base 10, keeping the low 32 bits, so -1 reads as 0xFFFFFFFF and a float column reads back from
// the decimal form of its bits. A quoted, non-empty cell of a string column goes into the string
// block; every other cell is read as a number, and what does not read as one is 0.
//
// Limits: the form itself has none, but the reader refuses what it could not hold without the
// record size wrapping or memory growing without bound: the field count and the record count
// of the binary form's limits, 256 MiB of records and 256 MiB of string block.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_line.h"
#include "formats/dbc/dbc_file.h"
#include "formats/dbc/dbc_text_table.h"

namespace varnu {

namespace {

constexpr uint64_t kMaxCSVRecordBytes = 0x10000000;  // 256 MiB, as for the JSON form
constexpr uint64_t kMaxCSVStringBlock = DBCFile::kMaxStringBlockSize;

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/// Reads `text` as strtoul does in base 10 (leading white space, one sign, digits up to the first
/// non-digit; a minus negates modulo 2^64) and keeps the low 32 bits. Empty when there are no
/// digits or the value passes 64 bits.
std::optional<uint32_t> readNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        anyDigit = true;
    }
    if (!anyDigit) return std::nullopt;
    if (negative) value = 0 - value;
    return static_cast<uint32_t>(value);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isCSpace(text.back())) text.remove_suffix(1);
    return text;
}

/// The column numbers listed after "strings=", to the end of the metadata line.
std::set<uint32_t> readStringColumns(std::string_view list) {
    std::set<uint32_t> columns;
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        if (!item.empty()) {
            if (const auto column = readNumber(item)) {
                columns.insert(*column);
            } else {
                logLine(LogLevel::Warn, "CSV DBC: invalid string column index token: '", item, "'");
            }
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return columns;
}

/// Splits the record lines into cells. A quoted cell normally closes on its own line. It runs
/// over line feeds (the writer puts texts with line feeds between quotes unchanged) only to a
/// closing quote that a comma, a line end or the end of the text follows; a quote that finds no
/// such close ends its cell at its own line, so one stray quote cannot swallow the records after
/// it. The closing quotes are found up front, so no cell scans further than its own text.
class CSVCellReader {
public:
    CSVCellReader(std::string_view data, size_t begin) : data_(data), pos_(begin), closingQuotes_(findClosingQuotes(begin)) {}

    bool atEnd() const { return pos_ >= data_.size(); }
    bool atLineEnd() const { return atEnd() || data_[pos_] == '\n'; }
    /// Steps over the line feed that ends a record or an empty line.
    void skipLineFeed() {
        if (!atEnd()) ++pos_;
    }

    /// Reads the cell at the position into `text`; returns whether it was quoted.
    bool readCell(std::string& text) {
        text.clear();
        if (data_[pos_] == '"') {
            readQuoted(text);
            return true;
        }
        size_t end = pos_;
        while (end < data_.size() && data_[end] != ',' && data_[end] != '\n') ++end;
        text.assign(data_.substr(pos_, end - pos_));
        pos_ = end < data_.size() && data_[end] == ',' ? end + 1 : end;
        return false;
    }

private:
    // In a run of consecutive quotes the quotes pair up as escaped quotes from its start, so a run
    // of odd length ends in a quote that closes whatever cell reaches it; an even run closes
    // nothing. Returns the last quote of every odd run, in order.
    std::vector<size_t> findClosingQuotes(size_t begin) const {
        std::vector<size_t> closing;
        for (size_t i = begin; i < data_.size();) {
            if (data_[i] != '"') {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < data_.size() && data_[i] == '"') ++i;
            if ((i - start) % 2 == 1) closing.push_back(i - 1);
        }
        return closing;
    }

    /// The quote that closes a quoted cell whose opening quote stands at `open`, wherever it is.
    size_t closingQuote(size_t open) const {
        size_t run = open;
        while (run < data_.size() && data_[run] == '"') ++run;
        // The opening quote starts its run; the rest of an even run ends in the closing quote.
        if ((run - open) % 2 == 0) return run - 1;
        const auto next = std::upper_bound(closingQuotes_.begin(), closingQuotes_.end(), run - 1);
        return next == closingQuotes_.end() ? std::string_view::npos : *next;
    }

    /// True when a comma, a line end or the end of the text follows `at`.
    bool endsACell(size_t at) const {
        const size_t next = at + 1;
        if (next >= data_.size() || data_[next] == ',' || data_[next] == '\n') return true;
        return data_[next] == '\r' && (next + 1 == data_.size() || data_[next + 1] == '\n');
    }

    void readQuoted(std::string& text) {
        const size_t from = pos_ + 1;
        const size_t lineEnd = std::min(data_.find('\n', from), data_.size());
        const size_t close = closingQuote(pos_);
        const bool closes = close != std::string_view::npos && (close < lineEnd || endsACell(close));
        const size_t limit = closes ? close : lineEnd;
        // Every quote before the limit belongs to an escaped pair.
        for (size_t i = from; i < limit; ++i) {
            text.push_back(data_[i]);
            if (data_[i] == '"') ++i;
        }
        if (!closes) {
            pos_ = lineEnd;
            return;
        }
        pos_ = close + 1;
        // After the closing quote a comma is stepped over; any other character begins the next cell.
        if (pos_ < data_.size() && data_[pos_] == ',') ++pos_;
    }

    std::string_view data_;
    size_t pos_;
    std::vector<size_t> closingQuotes_;
};

/// Walks the record lines after the metadata line: calls onCell(record, field, quoted, text) for
/// each cell within the field count and returns the number of records. Empty lines are no
/// records; cells after the last field are still split (a quoted one may span lines) but dropped.
template <typename OnCell>
uint64_t walkRecords(std::string_view data, size_t begin, uint32_t fields, OnCell onCell) {
    uint64_t count = 0;
    CSVCellReader reader(data, begin);
    std::string text;
    while (!reader.atEnd()) {
        if (!reader.atLineEnd()) {
            for (uint32_t field = 0; !reader.atLineEnd(); field += field < fields ? 1 : 0) {
                const bool quoted = reader.readCell(text);
                if (field < fields) onCell(count, field, quoted, text);
            }
            ++count;
        }
        reader.skipLineFeed();
    }
    return count;
}

}  // namespace

bool DBCFile::loadCSV(const std::vector<uint8_t>& bytes) {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t metaEnd = std::min(data.find('\n'), data.size());
    const std::string_view meta = data.substr(0, metaEnd);
    if (meta.empty() || meta[0] != '#') {
        logLine(LogLevel::Error, "CSV DBC: missing metadata line");
        return false;
    }

    fieldCount = 0;
    const size_t fieldsAt = meta.find("fields=");
    if (fieldsAt != std::string_view::npos) fieldCount = readNumber(meta.substr(fieldsAt + 7)).value_or(0);
    if (fieldCount == 0) {
        logLine(LogLevel::Error, "CSV DBC: invalid field count");
        return false;
    }
    if (fieldCount > kMaxFieldCount) {
        logLine(LogLevel::Error, "CSV DBC: fieldCount ", fieldCount, " too large");
        return false;
    }

    std::set<uint32_t> stringColumns;
    const size_t stringsAt = meta.find("strings=");
    if (stringsAt != std::string_view::npos) stringColumns = readStringColumns(meta.substr(stringsAt + 8));
    if (stringColumns.erase(0) != 0) {
        logLine(LogLevel::Debug, "CSV DBC: removed field 0 from string columns (always numeric ID)");
    }
    std::vector<bool> isStringColumn(fieldCount, false);
    for (uint32_t column : stringColumns) {
        if (column < fieldCount) isStringColumn[column] = true;
    }
    const auto isText = [&](uint32_t field, bool quoted, const std::string& text) {
        return quoted && isStringColumn[field] && !text.empty();
    };

    // A first pass sizes the table, so limits are checked before anything is allocated.
    const size_t bodyBegin = std::min(metaEnd + 1, data.size());
    uint64_t blockBytes = 1;
    const uint64_t count =
        walkRecords(data, bodyBegin, fieldCount, [&](uint64_t, uint32_t field, bool quoted, const std::string& text) {
            if (isText(field, quoted, text)) blockBytes += text.size() + 1;
        });
    const uint32_t size = 4 * fieldCount;
    if (count > kMaxRecordCount || count * size > kMaxCSVRecordBytes) {
        logLine(LogLevel::Error, "CSV DBC: recordCount ", count, " * recordSize ", size, " exceeds 256MB cap");
        return false;
    }
    if (blockBytes > kMaxCSVStringBlock) {
        logLine(LogLevel::Error, "CSV DBC: string block of ", blockBytes, " bytes exceeds 256MB cap");
        return false;
    }

    DBCTextTable table(fieldCount);
    table.records.assign(count * size, 0);
    table.block.reserve(blockBytes);
    walkRecords(data, bodyBegin, fieldCount, [&](uint64_t record, uint32_t field, bool quoted, const std::string& text) {
        const uint32_t value = isText(field, quoted, text) ? table.appendText(text) : readNumber(text).value_or(0);
        table.setCell(record, field, value);
    });

    commitTextTable(fieldCount, static_cast<uint32_t>(count), std::move(table.records), std::move(table.block));
    logLine(LogLevel::Debug, "Loaded CSV DBC: ", recordCount, " records, ", fieldCount, " fields, ",
            stringColumns.size(), " string cols, ", stringBlockSize, " string bytes");
    return true;
}

}  // namespace varnu
