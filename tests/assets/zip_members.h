#pragma once

// Reads a whole archive back with the reader under test, for the tests that check what a save
// wrote or what another tool's archive holds.

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/zip_reader.h"

namespace varnu::test {

/// The archive's members in directory order, with their contents; a failed read is a test
/// failure.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> zipMembers(const std::string& zip) {
    std::ifstream in(zip, std::ios::binary);
    std::vector<assets::ZipEntry> entries;
    std::string error;
    EXPECT_TRUE(assets::readZipDirectory(in, entries, error)) << error;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> members;
    for (const assets::ZipEntry& entry : entries) {
        std::vector<uint8_t> data;
        EXPECT_TRUE(assets::readZipEntry(in, entry, data, error)) << error;
        members.emplace_back(entry.name, std::move(data));
    }
    return members;
}

}  // namespace varnu::test
