#pragma once

// Checks shared by the tests of the table converters (CSV and JSON side files): a table written
// in one of the tool's text forms and loaded back holds the same cells as the original.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/dbc/dbc_file.h"

namespace varnu::test {

/// The content of the text file at `path`; empty when it cannot be read.
inline std::string fileText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

/// Tells whether the writer put the cell (record, field) down as a text.
using TextCellTest = std::function<bool(uint32_t record, uint32_t field)>;

/// Expects equal counts and, cell for cell, the same text where `isText` says the cell was
/// written as one (its offset changes on the way) and the same 32 bits everywhere else.
inline void expectSameCells(const DBCFile& original, const DBCFile& readBack, const TextCellTest& isText) {
    ASSERT_EQ(readBack.recordCount, original.recordCount);
    ASSERT_EQ(readBack.fieldCount, original.fieldCount);
    for (uint32_t r = 0; r < original.recordCount; ++r) {
        for (uint32_t f = 0; f < original.fieldCount; ++f) {
            SCOPED_TRACE("record " + std::to_string(r) + " field " + std::to_string(f));
            if (isText(r, f)) {
                EXPECT_EQ(readBack.getString(r, f), original.getString(r, f));
            } else {
                EXPECT_EQ(readBack.getUInt32(r, f), original.getUInt32(r, f));
            }
        }
    }
}

}  // namespace varnu::test
