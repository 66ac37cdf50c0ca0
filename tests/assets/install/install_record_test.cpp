// The record an install keeps while it works, read back as outside input, and the list beside it
// for a person: what comes back, what is refused, what each line says.

#include "assets/install/install_record.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "assets/install/install_buckets.h"
#include "assets/install/install_lock.h"
#include "assets/install/install_settle.h"
#include "assets/install/install_site.h"
#include "assets/pack_paths.h"
#include "core/crc32.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/install_record_v4_builder.h"
#include "tests/support/memory_use.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::test::InstallRecordV4Builder;
using varnu::test::Version4Identity;

namespace {

const FileIdentity kStaged{7, 100, FileType::File, IdentityStamp::Birth, 1765800000, 123456789};
const FileIdentity kAside{7, 42, FileType::Link, IdentityStamp::Generation, 99, 0};
const FileIdentity kLinkedFolder{7, 9, FileType::Folder, IdentityStamp::Birth, 1765800000, 1};
const FileIdentity kMadeFolder{7, 10, FileType::Folder, IdentityStamp::None, 0, 0, 4096, 1765800003, 5};

InstallJournal sampleJournal() {
    InstallJournal journal;
    journal.phase = InstallPhase::Moving;
    journal.areas.resize(2);
    journal.areas[0].name = ".varnu-install";
    journal.areas[1].host = "link/b";
    journal.areas[1].name = ".varnu-install-00ff";
    journal.areas[1].token = "0123456789abcdef0123456789abcdef";
    journal.links = {{"link", kLinkedFolder}};
    journal.folders = {{"new", kMadeFolder}, {"new/deeper", {}}};
    journal.moves.resize(3);
    journal.moves[0].relative = "keep.txt";
    journal.moves[0].staged = kStaged;
    journal.moves[0].aside = kAside;
    journal.moves[1].relative = "new/deeper/x.bin";
    journal.moves[1].staged = {7, 101, FileType::File};
    journal.moves[2].area = 1;
    journal.moves[2].relative = "link/b/old.bin";
    return journal;
}

/// The sample journal as the build before this one recorded it (version 4).
std::vector<uint8_t> sampleVersion4Record() {
    const Version4Identity staged{100, 1, 1, 1765800000, 123456789}, aside{42, 2, 2, 99, 0};
    return InstallRecordV4Builder(2)
        .area("", ".varnu-install")
        .area("link/b", ".varnu-install-00ff")
        .link("link", {9, 3, 1, 1765800000, 1})
        .folder("new")
        .folder("new/deeper")
        .move(0, "keep.txt", staged, aside)
        .move(0, "new/deeper/x.bin", {101, 1}, {})
        .move(1, "link/b/old.bin", {}, {})
        .bytes();
}

/// A journal of `count` moves of the shortest names, each in a folder of its own, as a record of
/// this version, or (`version4`) of the one before.
std::vector<uint8_t> shortNamesRecord(int count, bool version4) {
    InstallJournal journal;
    journal.areas.resize(1);
    journal.areas[0].name = ".varnu-install";
    InstallRecordV4Builder earlier(1);
    earlier.area("", ".varnu-install");
    for (int i = 0; i < count; ++i) {
        const std::string folder = "d" + std::to_string(i);
        journal.folders.push_back({folder, {}});
        earlier.folder(folder);
        InstallMove move;
        move.relative = folder + "/x";
        journal.moves.push_back(move);
        earlier.move(0, move.relative, {}, {});
    }
    return version4 ? earlier.bytes() : encodeInstallRecord(journal);
}

/// A record of either version built an item at a time, for the shapes whose memory is measured.
class ShapedRecord {
public:
    explicit ShapedRecord(bool version4) : version4_(version4), earlier_(2) {
        journal_.phase = InstallPhase::Moving;
        area("", kInstallStagingFolder, "");
    }
    void area(const std::string& host, const std::string& name, const std::string& token) {
        if (version4_) {
            earlier_.area(host, name);
            return;
        }
        StagingArea area;
        area.host = host;
        area.name = name;
        area.token = token;
        journal_.areas.push_back(area);
    }
    void link(const std::string& relative) {
        if (version4_) {
            earlier_.link(relative, {1, 3, 1, 1});
            return;
        }
        journal_.links.push_back({relative, {0, 1, FileType::Folder, IdentityStamp::Birth, 1}});
    }
    void folder(const std::string& relative) {
        if (version4_) {
            earlier_.folder(relative);
        } else {
            journal_.folders.push_back({relative, {}});
        }
    }
    void move(const std::string& relative, uint32_t area = 0) {
        if (version4_) {
            earlier_.move(area, relative, {1, 1}, {});
            return;
        }
        InstallMove move;
        move.area = area;
        move.relative = relative;
        move.staged = {0, 1, FileType::File};
        journal_.moves.push_back(move);
    }
    std::vector<uint8_t> bytes() const { return version4_ ? earlier_.bytes() : encodeInstallRecord(journal_); }

private:
    bool version4_;
    InstallJournal journal_;
    InstallRecordV4Builder earlier_;
};

/// A short name for item `i`: letters, as few as it takes.
std::string shortName(size_t i) {
    std::string name;
    do {
        name += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i != 0);
    return name;
}

/// Item `i` of a record with three folders made above each file: folders of version 4, which it
/// keeps none of, cost the most memory for their bytes.
void threeFoldersAbove(ShapedRecord& r, size_t i) {
    r.folder(shortName(i));
    r.folder(shortName(i) + "/a");
    r.folder(shortName(i) + "/a/b");
    r.move(shortName(i) + "/a/b/x");
}

/// A shape of record whose memory is measured: what `add` adds for each item.
struct RecordShape {
    const char* title;
    bool real;  // a pack gives it: it must be read
    std::function<void(ShapedRecord&, size_t)> add;
};

/// A record of about `bytes`, of items `add` adds one at a time.
std::vector<uint8_t> recordOf(bool version4, size_t bytes, const std::function<void(ShapedRecord&, size_t)>& add) {
    // Items of one shape take about alike: a sample tells how many make that size (none for 0).
    constexpr size_t kSample = 1000;
    ShapedRecord sample(version4);
    for (size_t i = 0; i < kSample; ++i) add(sample, i);
    const size_t items = bytes / (sample.bytes().size() / kSample);
    ShapedRecord record(version4);
    for (size_t i = 0; i < items; ++i) add(record, i);
    return record.bytes();
}

/// Runs `work` in a child of its own, which reports through the file `report`: the resident peak
/// it took, over what was resident before, in MiB, and the number `work` returned. The peak is
/// negative when it could not be measured.
std::pair<double, int> measuredInChild(const std::string& report, const std::function<int()>& work) {
    const int code = varnu::test::runInChild([&] {
        const double before = varnu::test::startPeakMemory();
        const int outcome = work();
        const double cost = varnu::test::residentPeakMiB() - before;
        FILE* out = std::fopen(report.c_str(), "w");
        if (out == nullptr) return 1;
        std::fprintf(out, "%f %d", cost, outcome);
        return std::fclose(out) == 0 ? 0 : 1;
    });
    double cost = -1;
    int outcome = 0;
    FILE* in = std::fopen(report.c_str(), "r");
    if (code != 0 || in == nullptr || std::fscanf(in, "%lf %d", &cost, &outcome) != 2) cost = -1;
    if (in != nullptr) std::fclose(in);
    return {cost, outcome};
}

/// The resident peak, over what was resident before, of reading the record `bytes` from a file
/// in `dir` and placing it below a target as a user's would be, in a child of its own; whether it
/// was read whole in `whole`. Negative when it could not be measured.
double readingCostMiB(const varnu::test::TempDir& dir, const std::vector<uint8_t>& bytes, bool& whole) {
    const std::string folder = dir.mkdir("staging-" + std::to_string(bytes.size()));
    if (!varnu::writeFileBytes(folder + "/" + kInstallRecordName, bytes.data(), bytes.size())) return -1;
    const auto [cost, read] = measuredInChild(folder + "/cost", [&] {
        const varnu::UniqueFd record(::open((folder + "/" + kInstallRecordName).c_str(), O_RDONLY | O_CLOEXEC));
        InstallJournal journal;
        return readInstallRecord(record.get(), journal) && resolveJournal(journal, "/home/someone/games/the game") ? 1
                                                                                                                 : 0;
    });
    whole = read == 1;
    return cost;
}

/// A file of another program's at the path of a record's first move: the settle cannot tell it
/// apart from the file the install staged, and stops there.
constexpr const char* kTheirs = "theirs.bin";

/// How the next install ended a record it settled.
enum class Settled { Refused, Stopped, Settled };

/// The resident peak, over what was resident before, of the next install into a target of its own
/// in `dir` settling the record `bytes` planted in its staging folder, with (`theirs`) or without
/// another program's file at kTheirs, in a child of its own; how it ended in `settled`. Negative
/// when it could not be measured.
double settlingCostMiB(const varnu::test::TempDir& dir, const std::vector<uint8_t>& bytes, bool theirs,
                       Settled& settled) {
    static int targets = 0;
    const std::string name = "target-" + std::to_string(++targets);
    const std::string target = dir.mkdir(name);
    const std::string staging = dir.mkdir(name + "/" + kInstallStagingFolder);
    if (theirs) dir.write(name + "/" + kTheirs, "theirs");
    if (!varnu::writeFileBytes(staging + "/" + kInstallRecordName, bytes.data(), bytes.size())) return -1;
    const auto [cost, outcome] = measuredInChild(target + ".cost", [&] {
        InstallSteps steps;
        TargetLock lock(target, steps);
        InstallSite site(lock.fd(), steps, readIdentity);
        std::string notice, error;
        if (settleEarlierInstall(site, lock, lock.path(), notice, error)) return int(Settled::Settled);
        const std::string refused = unreadableRecordMessage(lock.path(), pathIn(lock.path(), kInstallStagingFolder),
                                                            false, false, "installed");
        return int(error == refused ? Settled::Refused : Settled::Stopped);
    });
    settled = static_cast<Settled>(outcome);
    return cost;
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
    EXPECT_EQ(read.phase, InstallPhase::Moving);
    ASSERT_EQ(read.areas.size(), 2u);
    EXPECT_EQ(read.areas[1].host, "link/b");
    ASSERT_EQ(read.folders.size(), 2u);
    EXPECT_EQ(read.folders[1].relative, "new/deeper");
    EXPECT_EQ(read.folders[0].made, kMadeFolder);
    EXPECT_FALSE(read.folders[1].made.exists());
    EXPECT_EQ(read.areas[1].token, "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(read.failed);
    ASSERT_EQ(read.moves.size(), 3u);
    EXPECT_EQ(read.areas[1].name, ".varnu-install-00ff");
    ASSERT_EQ(read.links.size(), 1u);
    EXPECT_EQ(read.links[0].relative, "link");
    EXPECT_EQ(read.links[0].leadsTo, kLinkedFolder);
    // Where a link led is proved again by whoever follows it.
    EXPECT_EQ(read.links[0].proof, LinkProof::FromRecord);
    // Every recorded part of an identity comes back; the device is this run's alone.
    EXPECT_EQ(read.moves[0].staged, kStaged);
    EXPECT_EQ(read.moves[0].staged.stampFraction, 123456789u);
    EXPECT_EQ(read.moves[0].staged.device, 0u);
    EXPECT_EQ(read.moves[0].aside, kAside);
    EXPECT_FALSE(read.moves[1].aside.exists());
    EXPECT_EQ(read.moves[2].area, 1u);
    EXPECT_EQ(read.moves[2].relative, "link/b/old.bin");

    ASSERT_TRUE(resolveJournal(read, "/t/out"));
    EXPECT_EQ(stagingFolderPath(read, 0), "/t/out/.varnu-install");
    EXPECT_EQ(stagingFolderPath(read, 1), "/t/out/link/b/.varnu-install-00ff");
    EXPECT_EQ(pathBelow(read, read.folders[0].relative), "/t/out/new");
    EXPECT_EQ(read.moves[1].path, "/t/out/new/deeper/x.bin");
    EXPECT_EQ(waitingPathOf(read, 1, stagedName(1)), "/t/out/.varnu-install/1/1.new");
    EXPECT_EQ(waitingPathOf(read, 1, asideName(1)), "/t/out/.varnu-install/1/1.old");
    EXPECT_EQ(waitingPathOf(read, 2, stagedName(2)), "/t/out/link/b/.varnu-install-00ff/2/2.new");
    EXPECT_EQ(bucketsIn(read, 0), (std::vector<uint32_t>{0, 1}));

    // The list says where each waiting file belongs, and which ones replaced nothing.
    const std::string list = installListText(read);
    EXPECT_NE(list.find("\n0/0.new\tthe pack's keep.txt\n0/0.old\twas keep.txt\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\n/t/out/link/b/.varnu-install-00ff/2/2.new\tthe pack's link/b/old.bin, added\n"),
              std::string::npos);

    varnu::test::TempDir dir;
    const varnu::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    InstallSteps steps;
    std::string error;
    ASSERT_TRUE(writeInstallRecord(sampleJournal(), folder.get(), steps, error)) << error;
    InstallJournal fromFile;
    const auto recordIn = [&](const std::string& folder) {
        return varnu::UniqueFd(::open((folder + "/" + kInstallRecordName).c_str(), O_RDONLY | O_CLOEXEC));
    };
    EXPECT_TRUE(readInstallRecord(recordIn(dir.path()).get(), fromFile));
    EXPECT_EQ(fromFile.moves.size(), 3u);
    // A record written a piece at a time, of many pieces, is the one laid out whole.
    InstallJournal large = sampleJournal();
    large.moves.resize(5000, large.moves[0]);
    ASSERT_TRUE(writeInstallRecord(large, folder.get(), steps, error)) << error;
    const std::vector<uint8_t> written = varnu::readFileBytes(dir.path() + "/" + kInstallRecordName);
    EXPECT_GT(written.size(), 4u * 65536);
    EXPECT_TRUE(written == encodeInstallRecord(large));
    dir.write("damaged/record", "not a record");
    EXPECT_FALSE(readInstallRecord(recordIn(dir / "damaged").get(), fromFile));
    EXPECT_EQ(fromFile.moves.size(), 3u);  // untouched by the refusal
}

TEST(InstallRecord, ARecordOfTheVersionBeforeIsReadWithWhatItLacksMarked) {
    InstallJournal read;
    ASSERT_TRUE(decodeInstallRecord(sampleVersion4Record(), read));
    EXPECT_EQ(read.phase, InstallPhase::Moving);
    EXPECT_FALSE(read.failed);
    ASSERT_EQ(read.areas.size(), 2u);
    EXPECT_EQ(read.areas[1].host, "link/b");
    EXPECT_EQ(read.areas[1].name, ".varnu-install-00ff");
    EXPECT_EQ(read.areas[1].token, "");
    EXPECT_FALSE(read.areas[1].hasToken);
    ASSERT_EQ(read.links.size(), 1u);
    EXPECT_EQ(read.links[0].leadsTo, (FileIdentity{0, 9, FileType::Folder, IdentityStamp::Birth, 1765800000, 1}));
    EXPECT_EQ(read.links[0].proof, LinkProof::FromRecord);
    // Its folders were made in place, with nothing kept that could prove one its own now: the
    // settle leaves them where they stand, and the journal holds none.
    EXPECT_TRUE(read.folders.empty());
    ASSERT_EQ(read.moves.size(), 3u);
    EXPECT_EQ(read.moves[0].staged, (FileIdentity{0, 100, FileType::File, IdentityStamp::Birth, 1765800000, 123456789}));
    EXPECT_EQ(read.moves[0].aside, (FileIdentity{0, 42, FileType::Link, IdentityStamp::Generation, 99, 0}));
    EXPECT_FALSE(read.moves[1].aside.exists());
    EXPECT_EQ(read.moves[2].area, 1u);
    EXPECT_FALSE(read.identitiesHoldContent);
    EXPECT_FALSE(read.listMarksAdded);
    ASSERT_TRUE(resolveJournal(read, "/t/out"));
    EXPECT_EQ(stagingFolderPath(read, 1), "/t/out/link/b/.varnu-install-00ff");
    EXPECT_EQ(read.moves[2].path, "/t/out/link/b/old.bin");
    // A record of this version is marked as lacking nothing.
    InstallJournal current;
    ASSERT_TRUE(decodeInstallRecord(encodeInstallRecord(sampleJournal()), current));
    EXPECT_TRUE(current.areas[1].hasToken && current.identitiesHoldContent && current.listMarksAdded);

    // Every cut or changed byte is refused, as of a record of this version; so are the versions
    // neither writes.
    const std::vector<uint8_t> bytes = sampleVersion4Record();
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeInstallRecord(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), read)) << length;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        EXPECT_FALSE(decodeInstallRecord(changed, read)) << at;
    }
    for (const uint8_t version : {3, 6}) {
        std::vector<uint8_t> other = bytes;
        other[8] = version;
        EXPECT_FALSE(decodeInstallRecord(withCrc(other), read)) << int(version);
    }
}

TEST(InstallRecord, TheListKeepsEveryNameOnItsOwnLine) {
    InstallJournal journal = sampleJournal();
    journal.moves[0].relative = "a\nb\tc\rd.txt";
    ASSERT_TRUE(resolveJournal(journal, "/t/o\\ut"));
    const std::string list = installListText(journal);
    EXPECT_NE(list.find("\n0/0.new\tthe pack's a\\nb\\tc\\rd.txt\n0/0.old\twas a\\nb\\tc\\rd.txt\n"), std::string::npos)
        << list;
    EXPECT_EQ(list.find('\r'), std::string::npos) << "a carriage return would end a line for many readers";
    EXPECT_NE(list.find("\n/t/o\\\\ut/link/b/.varnu-install-00ff/2/2.new\t"), std::string::npos) << list;
    // One line for the heading, then one for each waiting file.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1 + 4);
}

TEST(InstallRecord, ARecordThatWouldCostFarMoreMemoryThanItsSizeIsRefused) {
    // Many areas of one-letter texts: few bytes each in the record, many in memory.
    InstallJournal areas = sampleJournal();
    StagingArea tiny;
    tiny.host = "h";
    tiny.name = "n";
    tiny.token = "t";
    areas.areas.resize(10000, tiny);
    InstallJournal read;
    EXPECT_FALSE(decodeInstallRecord(encodeInstallRecord(areas), read));
    // A pack of the shortest names, each in a folder of its own, is a record like any other, of
    // either version, its paths below a target as deep as the system takes included; a target
    // no system takes is none.
    const std::string deepest = "/" + std::string(kMaxRecordText - 8, 'd');
    for (const bool version4 : {false, true}) {
        SCOPED_TRACE(version4 ? "version 4" : "this version");
        const std::vector<uint8_t> shortNames = shortNamesRecord(10000, version4);
        ASSERT_TRUE(decodeInstallRecord(shortNames, read));
        EXPECT_TRUE(resolveJournal(read, deepest));
        ASSERT_TRUE(decodeInstallRecord(shortNames, read));
        EXPECT_FALSE(resolveJournal(read, deepest + deepest + deepest));
    }
    // So is the record of a file on each of three disks, reached through links of one letter: a
    // few hundred bytes, each area past the target's own charged about a kilobyte.
    ShapedRecord threeDisks(false), threeDisks4(true);
    for (ShapedRecord* record : {&threeDisks, &threeDisks4}) {
        record->move("x");
        for (const std::string disk : {"d", "e"}) {
            record->area(disk, std::string(kInstallAreaFolderPrefix) + "0123456789abcdef", std::string(32, 't'));
            record->move(disk + "/x", disk == "d" ? 1 : 2);
        }
    }
    for (const std::vector<uint8_t>& bytes : {threeDisks.bytes(), threeDisks4.bytes()}) {
        EXPECT_TRUE(decodeInstallRecord(bytes, read) && resolveJournal(read, "/home/someone/games/the game"))
            << bytes.size();
    }
    // Texts that must name something are never empty.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        InstallJournal empty = sampleJournal();
        if (which == 0) empty.folders[0].relative = "";
        if (which == 1) empty.links[0].relative = "";
        if (which == 2) empty.moves[0].relative = "";
        if (which == 3) empty.areas[1].token = "";
        EXPECT_FALSE(decodeInstallRecord(encodeInstallRecord(empty), read));
    }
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
    // the move count and the CRC, so that is where the count stands), a phase, an ending and a
    // file type past the known ones.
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
    std::vector<uint8_t> ending = bytes;
    ending[10] = 2;
    EXPECT_FALSE(decodeInstallRecord(withCrc(ending), read));
    std::vector<uint8_t> type = bytes;
    type.at(type.size() - 4 - 4 - 8 - 8 - 4 - 8 - 2) = 5;  // the last move's replaced file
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
        {"the target's staging folder under another name", [](InstallJournal& j) { j.areas[0].name = "x"; }},
        {"another staging folder that climbs out", [](InstallJournal& j) { j.areas[1].name = ".."; }},
        {"another staging folder named as no staging folder", [](InstallJournal& j) { j.areas[1].name = "keep"; }},
        {"another staging folder in the target", [](InstallJournal& j) { j.areas[1].host = ""; }},
        {"a link that climbs out", [](InstallJournal& j) { j.links[0].relative = "../x"; }},
        {"no staging folder", [](InstallJournal& j) { j.areas.clear(); }},
        {"an area past the list", [](InstallJournal& j) { j.moves[2].area = 2; }},
        {"a folder named twice", [](InstallJournal& j) { j.folders[1].relative = "new"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallJournal journal = sampleJournal();
        c.change(journal);
        // Refused as it is read, or once its places are worked out.
        InstallJournal read;
        EXPECT_FALSE(decodeInstallRecord(encodeInstallRecord(journal), read) && resolveJournal(read, "/t/out"));
    }
    // A record of the version before keeps none of its folders, but one named outside is no
    // record of an install all the same.
    for (const std::string folder : {"../x", "new/../../x", "/etc", "new/.varnu-install"}) {
        SCOPED_TRACE(folder);
        InstallJournal read;
        const std::vector<uint8_t> bytes =
            InstallRecordV4Builder(2).area("", ".varnu-install").folder(folder).move(0, "new/x", {}, {}).bytes();
        EXPECT_FALSE(decodeInstallRecord(bytes, read));
    }
}

TEST(InstallRecord, ReadingARecordOfEitherVersionTakesAtMostSixTimesItsSize) {
    // Measured, of shapes a pack gives and of the shapes that cost the most for their bytes: the
    // folders of version 4, three made above each file, once took more than eight times a record's
    // size; areas as many as the budget lets through take all of it.
    if (varnu::test::kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides what the reader takes";
    constexpr size_t kRecordBytes = 2 << 20;
    const RecordShape shapes[] = {
        {"one short name in each folder", true,
         [](ShapedRecord& r, size_t i) {
             r.folder(shortName(i));
             r.move(shortName(i) + "/x");
         }},
        {"names of one or two letters", true, [](ShapedRecord& r, size_t i) { r.move(shortName(i)); }},
        {"names just too long to be kept within a string", true,
         [](ShapedRecord& r, size_t i) { r.move(shortName(i) + std::string(16 - shortName(i).size(), '_')); }},
        {"three folders made above each file", true, threeFoldersAbove},
        {"an area for every long name", false,
         [](ShapedRecord& r, size_t i) {
             if (i % 24 == 0) r.move(std::string(600, 'f') + shortName(i));
             r.area("h", kInstallAreaFolderPrefix + shortName(i), "t");
         }},
    };
    varnu::test::TempDir dir;
    // What a child takes for reading a record of nothing is its own, not the reader's.
    bool whole = false;
    const double alone = readingCostMiB(dir, recordOf(false, 0, shapes[0].add), whole);
    ASSERT_GE(alone, 0);
    ASSERT_TRUE(whole);
    for (const RecordShape& shape : shapes) {
        for (const bool version4 : {false, true}) {
            SCOPED_TRACE(std::string(shape.title) + (version4 ? ", version 4" : ", this version"));
            const std::vector<uint8_t> bytes = recordOf(version4, kRecordBytes, shape.add);
            const double cost = readingCostMiB(dir, bytes, whole);
            ASSERT_GE(cost, 0);
            if (shape.real) {
                EXPECT_TRUE(whole);
            }
            EXPECT_LE(cost - alone, kRecordMemoryPerByte * (bytes.size() / 1048576.0));
        }
    }
}

TEST(InstallRecord, SettlingARecordOfEitherVersionTakesAtMostSixTimesItsSize) {
    // Settled from Moving, whose settle does the most: it looks at every move and writes the record
    // again (one of version 4 as this version's, larger). And stopped there by another program's
    // file, when its message names every staging folder it left and every file the pack added.
    // Measured before: writing the record again whole took up to nine times a record's size; an
    // area on another disk more than its bytes were charged; and such a message, or the list of
    // added files it counts, eleven times and more.
    if (varnu::test::kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides what the settle takes";
    constexpr size_t kRecordBytes = 2 << 20;
    const auto areaOn = [](ShapedRecord& r, size_t i) {
        const std::string name = shortName(i);
        r.area("media/someone/other-disk", kInstallAreaFolderPrefix + name + std::string(16 - name.size(), '0'),
               std::string(32, 't'));
    };
    const RecordShape shapes[] = {
        {"moves", true, [](ShapedRecord& r, size_t i) { r.move(shortName(i)); }},
        {"links", true, [](ShapedRecord& r, size_t i) { r.link(shortName(i)); }},
        {"three folders made above each file", true, threeFoldersAbove},
        {"areas", false, areaOn},
        {"an area for every other file", false,
         [&](ShapedRecord& r, size_t i) {
             if (i % 2 == 0) areaOn(r, i);
             r.move(shortName(i));
         }},
    };
    varnu::test::TempDir dir;
    for (const RecordShape& shape : shapes) {
        for (const bool version4 : {false, true}) {
            for (const bool theirs : {false, true}) {
                SCOPED_TRACE(std::string(shape.title) + (version4 ? ", version 4" : ", this version") +
                             (theirs ? ", stopped" : ""));
                const auto add = [&](ShapedRecord& r, size_t i) {
                    if (theirs && i == 0) r.move(kTheirs);
                    shape.add(r, i);
                };
                // What settling a small record of the shape takes is the settle's own (its code,
                // its folders), not the record's.
                const std::vector<uint8_t> small = recordOf(version4, 16 << 10, add);
                const std::vector<uint8_t> bytes = recordOf(version4, kRecordBytes, add);
                Settled settled = Settled::Refused;
                const double alone = settlingCostMiB(dir, small, theirs, settled);
                const double cost = settlingCostMiB(dir, bytes, theirs, settled);
                ASSERT_GE(alone, 0);
                ASSERT_GE(cost, 0);
                if (shape.real) {
                    EXPECT_EQ(settled, theirs ? Settled::Stopped : Settled::Settled);
                }
                EXPECT_LE(cost - alone, kRecordMemoryPerByte * ((bytes.size() - small.size()) / 1048576.0));
            }
        }
    }
}
