#include "assets/install_record.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;

namespace {

InstallRecord sampleRecord() {
    InstallRecord record;
    record.state = InstallRecord::State::Moving;
    record.stagingHosts = {"", "link/b"};
    record.folders = {"new", "new/deeper"};
    record.moves = {{0, "keep.txt"}, {0, "new/deeper/x.bin"}, {1, "link/b/old.bin"}};
    return record;
}

/// `bytes` with their last four bytes replaced by the CRC-32 of the rest, as the writer ends a record.
std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    const uint32_t crc = varnu::crc32Of(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return bytes;
}

}  // namespace

TEST(InstallRecord, RoundTripsAndNamesItsPlacesBelowTheTarget) {
    const std::vector<uint8_t> bytes = encodeInstallRecord(sampleRecord());
    InstallRecord read;
    ASSERT_TRUE(decodeInstallRecord(bytes, read));
    EXPECT_EQ(read.state, InstallRecord::State::Moving);
    EXPECT_EQ(read.stagingHosts, sampleRecord().stagingHosts);
    EXPECT_EQ(read.folders, sampleRecord().folders);
    ASSERT_EQ(read.moves.size(), 3u);
    EXPECT_EQ(read.moves[2].staging, 1u);
    EXPECT_EQ(read.moves[2].path, "link/b/old.bin");

    const std::optional<InstallPlaces> places = installPlaces(read, "/t/out");
    ASSERT_TRUE(places);
    EXPECT_EQ(places->stagingFolders, (std::vector<std::string>{"/t/out/.varnu-install", "/t/out/link/b/.varnu-install"}));
    EXPECT_EQ(places->folders, (std::vector<std::string>{"/t/out/new", "/t/out/new/deeper"}));
    EXPECT_EQ(places->moves[1].staged, "/t/out/.varnu-install/1.new");
    EXPECT_EQ(places->moves[1].aside, "/t/out/.varnu-install/1.old");
    EXPECT_EQ(places->moves[1].path, "/t/out/new/deeper/x.bin");
    EXPECT_EQ(places->moves[2].staged, "/t/out/link/b/.varnu-install/2.new");

    varnu::test::TempDir dir;
    std::string error;
    ASSERT_TRUE(writeInstallRecord(dir.path(), sampleRecord(), error)) << error;
    InstallRecord fromFile;
    EXPECT_EQ(readInstallRecord(dir.path(), fromFile), RecordRead::Whole);
    EXPECT_EQ(fromFile.moves.size(), 3u);
    EXPECT_EQ(readInstallRecord(dir / "none", fromFile), RecordRead::Missing);
}

TEST(InstallRecord, EveryCutOrChangedRecordIsRefused) {
    const std::vector<uint8_t> bytes = encodeInstallRecord(sampleRecord());
    InstallRecord read;
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeInstallRecord(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), read)) << length;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        EXPECT_FALSE(decodeInstallRecord(changed, read)) << at;
    }
    // A count beyond the bytes left, with the CRC made to match. Without moves a record ends
    // with the move count and the CRC, so that is where the count stands.
    InstallRecord noMoves = sampleRecord();
    noMoves.moves.clear();
    const size_t moveCount = encodeInstallRecord(noMoves).size() - 8;
    std::vector<uint8_t> huge = bytes;
    ASSERT_EQ(huge[moveCount], 3);
    huge[moveCount + 3] = 0x7F;
    EXPECT_FALSE(decodeInstallRecord(withCrc(huge), read));
    EXPECT_TRUE(read.moves.empty());
}

TEST(InstallRecord, PlacesOutsideTheTargetAreRefused) {
    struct Case {
        const char* title;
        void (*change)(InstallRecord&);
    };
    const Case cases[] = {
        {"a move that climbs out", [](InstallRecord& r) { r.moves[0].path = "../evil"; }},
        {"an absolute move", [](InstallRecord& r) { r.moves[0].path = "/etc/passwd"; }},
        {"a move into a staging folder", [](InstallRecord& r) { r.moves[0].path = ".varnu-install/0.new"; }},
        {"a folder that climbs out", [](InstallRecord& r) { r.folders[0] = "new/../../x"; }},
        {"a staging folder outside", [](InstallRecord& r) { r.stagingHosts[1] = ".."; }},
        {"a staging folder that is not the target's first", [](InstallRecord& r) { r.stagingHosts[0] = "x"; }},
        {"no staging folder", [](InstallRecord& r) { r.stagingHosts.clear(); }},
        {"a staging index past the list", [](InstallRecord& r) { r.moves[2].staging = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallRecord record = sampleRecord();
        c.change(record);
        InstallRecord read;
        ASSERT_TRUE(decodeInstallRecord(encodeInstallRecord(record), read));
        EXPECT_FALSE(installPlaces(read, "/t/out"));
    }
}
