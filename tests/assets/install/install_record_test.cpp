#include "assets/install/install_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;

namespace {

InstallJournal sampleJournal() {
    InstallJournal journal;
    journal.phase = InstallPhase::Undoing;
    journal.areas.resize(2);
    journal.areas[1].host = "link/b";
    journal.folders = {{"new", ""}, {"new/deeper", ""}};
    journal.moves.resize(3);
    journal.moves[0].relative = "keep.txt";
    journal.moves[0].staged = {7, 100, FileType::File};
    journal.moves[0].aside = {7, 42, FileType::Link};
    journal.moves[1].relative = "new/deeper/x.bin";
    journal.moves[1].staged = {7, 101, FileType::File};
    journal.moves[2].area = 1;
    journal.moves[2].relative = "link/b/old.bin";
    return journal;
}

/// `bytes` with their last four bytes replaced by the CRC-32 of the rest, as the writer ends a record.
std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    const uint32_t crc = varnu::crc32Of(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return bytes;
}

}  // namespace

TEST(InstallRecord, RoundTripsAndNamesItsPlacesBelowTheTarget) {
    InstallJournal read;
    ASSERT_TRUE(decodeInstallRecord(encodeInstallRecord(sampleJournal()), read));
    EXPECT_EQ(read.phase, InstallPhase::Undoing);
    ASSERT_EQ(read.areas.size(), 2u);
    EXPECT_EQ(read.areas[1].host, "link/b");
    ASSERT_EQ(read.folders.size(), 2u);
    EXPECT_EQ(read.folders[1].relative, "new/deeper");
    ASSERT_EQ(read.moves.size(), 3u);
    EXPECT_EQ(read.moves[0].staged, (FileIdentity{7, 100, FileType::File}));
    EXPECT_EQ(read.moves[0].aside, (FileIdentity{7, 42, FileType::Link}));
    EXPECT_FALSE(read.moves[1].aside.exists());
    EXPECT_EQ(read.moves[2].area, 1u);
    EXPECT_EQ(read.moves[2].relative, "link/b/old.bin");

    ASSERT_TRUE(resolveJournal(read, "/t/out"));
    EXPECT_EQ(read.areas[0].folder, "/t/out/.varnu-install");
    EXPECT_EQ(read.areas[1].folder, "/t/out/link/b/.varnu-install");
    EXPECT_EQ(read.folders[0].path, "/t/out/new");
    EXPECT_EQ(read.moves[1].path, "/t/out/new/deeper/x.bin");
    EXPECT_EQ(stagedPathOf(read, 1), "/t/out/.varnu-install/1/1.new");
    EXPECT_EQ(asidePathOf(read, 1), "/t/out/.varnu-install/1/1.old");
    EXPECT_EQ(stagedPathOf(read, 2), "/t/out/link/b/.varnu-install/2/2.new");
    EXPECT_EQ(bucketFoldersIn(read, 0), (std::vector<std::string>{"/t/out/.varnu-install/0", "/t/out/.varnu-install/1"}));

    varnu::test::TempDir dir;
    InstallJournal written = sampleJournal();
    written.areas[0].folder = dir.path();
    InstallSteps steps;
    std::string error;
    ASSERT_TRUE(writeInstallRecord(written, steps, error)) << error;
    InstallJournal fromFile;
    EXPECT_EQ(readInstallRecord(dir.path(), fromFile), RecordRead::Whole);
    EXPECT_EQ(fromFile.moves.size(), 3u);
    EXPECT_EQ(readInstallRecord(dir / "none", fromFile), RecordRead::Missing);
    dir.write("damaged/record", "not a record");
    EXPECT_EQ(readInstallRecord(dir / "damaged", fromFile), RecordRead::Damaged);
}

TEST(InstallRecord, EveryCutOrChangedRecordIsRefused) {
    const std::vector<uint8_t> bytes = encodeInstallRecord(sampleJournal());
    InstallJournal read;
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeInstallRecord(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), read)) << length;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        EXPECT_FALSE(decodeInstallRecord(changed, read)) << at;
    }
    // With the CRC made to match: a count beyond the bytes left (without moves a record ends with
    // the move count and the CRC, so that is where the count stands), a phase and a file type
    // past the known ones.
    InstallJournal noMoves = sampleJournal();
    noMoves.moves.clear();
    const size_t moveCount = encodeInstallRecord(noMoves).size() - 8;
    std::vector<uint8_t> huge = bytes;
    ASSERT_EQ(huge[moveCount], 3);
    huge[moveCount + 3] = 0x7F;
    EXPECT_FALSE(decodeInstallRecord(withCrc(huge), read));
    std::vector<uint8_t> phase = bytes;
    phase[9] = 6;
    EXPECT_FALSE(decodeInstallRecord(withCrc(phase), read));
    std::vector<uint8_t> type = bytes;
    type.at(type.size() - 5) = 5;  // the last move's replaced file
    EXPECT_FALSE(decodeInstallRecord(withCrc(type), read));
    EXPECT_TRUE(read.moves.empty());
}

TEST(InstallRecord, PlacesOutsideTheTargetAreRefused) {
    struct Case {
        const char* title;
        void (*change)(InstallJournal&);
    };
    const Case cases[] = {
        {"a move that climbs out", [](InstallJournal& j) { j.moves[0].relative = "../evil"; }},
        {"an absolute move", [](InstallJournal& j) { j.moves[0].relative = "/etc/passwd"; }},
        {"a move into a staging folder", [](InstallJournal& j) { j.moves[0].relative = ".varnu-install/0.new"; }},
        {"a folder that climbs out", [](InstallJournal& j) { j.folders[0].relative = "new/../../x"; }},
        {"a staging folder outside", [](InstallJournal& j) { j.areas[1].host = ".."; }},
        {"a staging folder that is not the target's first", [](InstallJournal& j) { j.areas[0].host = "x"; }},
        {"no staging folder", [](InstallJournal& j) { j.areas.clear(); }},
        {"an area past the list", [](InstallJournal& j) { j.moves[2].area = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallJournal journal = sampleJournal();
        c.change(journal);
        InstallJournal read;
        ASSERT_TRUE(decodeInstallRecord(encodeInstallRecord(journal), read));
        EXPECT_FALSE(resolveJournal(read, "/t/out"));
    }
}
