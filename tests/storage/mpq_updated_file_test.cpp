/*
 * Tests how a file is rebuilt from its whole copy plus the patch members of later update archives,
 * through readUpdatedMpqFile and applyMpqPatch. Archives come from test builders in a temporary
 * folder. OpenedMember reopens each one through the checked opener to record where the member
 * lies, and build hands those places to the reader in the order the updates are given. Each update
 * yields a step (applied, already applied, or left out with a reason), and a left-out step leaves
 * the file as it was.
 */
#include "storage/mpq_updated_file.h"

#include <memory>
#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "core/md5.h"
#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/positioned_file.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/temp_dir.h"

using varnu::MpqUpdateStep;
using varnu::test::BsdiffParts;
using varnu::test::BsdiffRecord;
using varnu::test::MpqBuilder;
using varnu::test::MpqLayout;
using varnu::test::MpqPatchKind;
using varnu::test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace header = varnu::test::mpq_patch_header;

namespace {

Bytes sample(size_t size, char first) {
    Bytes bytes(size);
    // Deterministic bytes counted up from `first` by (3i + i/57) mod 23, so sample(n, 'a') starts
    // "adgj" and uses only 23 byte values.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + (i * 3 + i / 57) % 23);
    return bytes;
}

Bytes edited(Bytes bytes) {
    // Sets every 40th byte, starting with the first, to '#'. For the 9500-byte second edition that
    // is 238 changed bytes.
    for (size_t i = 0; i < bytes.size(); i += 40) bytes[i] = '#';
    return bytes;
}

// Three editions: the first, a longer second, and a third the same size as the second. A copy
// patch therefore changes the size, while the bsdiff patch only edits bytes.
const Bytes kFirst = sample(7000, 'a');
const Bytes kSecond = sample(9500, 'c');
const Bytes kThird = edited(kSecond);

constexpr char kName[] = "World\\Map.adt";
// Update archives store the member under this name, with a "base\" prefix that the whole copy's
// name lacks.
constexpr char kUpdateName[] = "base\\World\\Map.adt";

// One member of an archive the kit wrote, opened as the extraction opens it.
class OpenedMember {
public:
    // Opens the archive without its listfile and attributes and records the archive's layout. If
    // the member opens, it records the member's layout too and closes the member's handle at once.
    // place_ then holds the addresses of file_ and layout_ inside this object.
    OpenedMember(const std::string& path, const std::string& name) : file_(path) {
        archive_ = varnu::openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, nullptr, &layout_);
        HANDLE member = nullptr;
        if (archive_ && SFileOpenFileEx(archive_, name.c_str(), SFILE_OPEN_FROM_MPQ, &member)) {
            varnu::openedMpqFileLayout(member, place_.member);
            SFileCloseFile(member);
        }
        place_.file = &file_;
        place_.archive = &layout_;
    }
    ~OpenedMember() {
        if (archive_) SFileCloseArchive(archive_);
    }
    // No copies: place_ holds addresses of this object's own fields, which a copy would carry over
    // pointing at the wrong object.
    OpenedMember(const OpenedMember&) = delete;
    OpenedMember& operator=(const OpenedMember&) = delete;
    const varnu::MpqMemberPlace& place() const { return place_; }

private:
    varnu::PositionedFile file_;
    varnu::MpqArchiveLayout layout_;
    void* archive_ = nullptr;
    varnu::MpqMemberPlace place_;
};

// The file `kName` of the whole copy at `wholePath` with the updates of `updatePaths` applied.
varnu::UpdatedMpqFile build(const std::string& wholePath, const std::vector<std::string>& updatePaths) {
    const OpenedMember whole(wholePath, kName);
    // Each OpenedMember sits behind a unique_ptr, so the address its place holds stays put as the
    // vector grows. All of them live until the reader has run.
    std::vector<std::unique_ptr<OpenedMember>> opened;
    std::vector<varnu::MpqMemberPlace> updates;
    for (const std::string& path : updatePaths) {
        opened.push_back(std::make_unique<OpenedMember>(path, kUpdateName));
        updates.push_back(opened.back()->place());
    }
    varnu::MpqFileReader reader(4096);
    return varnu::readUpdatedMpqFile(reader, whole.place(), updates);
}

}  // namespace

TEST(MpqUpdatedFile, AppliesEveryUpdateInTurn) {
    const TempDir dir;
    const std::string whole = MpqBuilder().add(kName, kFirst).write(dir / "art.mpq");
    // The first update replaces the file whole with kSecond; the second is a bsdiff from kSecond
    // to kThird. The result only comes out as kThird if they run in the given order.
    const std::string copy =
        MpqBuilder().addUpdate(kUpdateName, kFirst, kSecond, MpqPatchKind::Copy, MpqLayout::SingleUnit)
            .write(dir / "wow-update-base-1.mpq");
    const std::string diff =
        MpqBuilder().addUpdate(kUpdateName, kSecond, kThird, MpqPatchKind::Bsd0).write(dir / "wow-update-base-2.mpq");
    const varnu::UpdatedMpqFile built = build(whole, {copy, diff});
    ASSERT_TRUE(built.read) << built.reason;
    EXPECT_EQ(built.bytes, kThird);
    ASSERT_EQ(built.steps.size(), 2u);
    EXPECT_EQ(built.steps[0].kind, MpqUpdateStep::Applied);
    EXPECT_EQ(built.steps[1].kind, MpqUpdateStep::Applied);
    // Changed, because the built bytes differ from the whole copy.
    EXPECT_TRUE(built.changed());
}

// Each step names the file before it and after it; the current file decides.
TEST(MpqUpdatedFile, AppliesSkipsOrLeavesOutEachStepByItsMd5s) {
    Bytes lyingSizeBefore = varnu::test::mpqPatch(kFirst, kSecond, MpqPatchKind::Copy);
    // A copy patch whose size-before field says 6999 for a 7000-byte file. The size takes part in
    // matching, so the step is left out as another edition.
    varnu::test::putU32(lyingSizeBefore, header::kSizeBefore, 6999);
    Bytes wrongMd5After = varnu::test::mpqPatch(kFirst, kSecond, MpqPatchKind::Bsd0Unpacked);
    // Flips a byte that, by the case's expected reason, lies in the MD5 the patch names for its
    // result. The built file then no longer matches it.
    wrongMd5After[40] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes patch;
        MpqUpdateStep::Kind kind;
        const Bytes* result;
        const char* reason;
    };
    // The file is always kFirst. A patch from it applies; a patch to it counts as already applied
    // and leaves it alone. One between kSecond and kThird matches neither MD5 and is left out.
    const Case cases[] = {
        {"from this file", varnu::test::mpqPatch(kFirst, kSecond, MpqPatchKind::Bsd0Unpacked), MpqUpdateStep::Applied,
         &kSecond, ""},
        {"to this file", varnu::test::mpqPatch(kThird, kFirst, MpqPatchKind::Copy), MpqUpdateStep::AlreadyApplied,
         &kFirst, ""},
        {"between two others", varnu::test::mpqPatch(kSecond, kThird, MpqPatchKind::Bsd0), MpqUpdateStep::LeftOut,
         &kFirst, "it updates another edition of the file: neither its MD5 before nor its MD5 after is the file's"},
        {"a size before that lies", lyingSizeBefore, MpqUpdateStep::LeftOut, &kFirst,
         "it updates another edition of the file: neither its MD5 before nor its MD5 after is the file's"},
        {"making another file than it names", wrongMd5After, MpqUpdateStep::LeftOut, &kFirst,
         "applying it failed: the file it makes is not the one it names by its MD5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = kFirst;
        // The size after is read from the patch itself.
        const MpqUpdateStep step = varnu::applyMpqPatch(file, c.patch, varnu::test::mpqPatchSizeAfter(c.patch));
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.reason, c.reason);
        // Only an applied step changes the file.
        EXPECT_EQ(file, *c.result);
    }
}

// Control records that would step outside the old file, the new file or their blocks: each
// leaves the update out with its reason before a byte moves there, and the file as it was.
TEST(MpqUpdatedFile, LeavesOutHostileControlRecords) {
    const Bytes old = sample(7000, 'a');
    constexpr uint32_t kNewSize = 8192;
    // Builds bsdiff parts that produce kNewSize bytes, with zero-filled diff and extra blocks of
    // the given lengths. By the case names, each record is: bytes added from the diff block, bytes
    // copied from the extra block, then a move in the old file.
    const auto stream = [](std::vector<BsdiffRecord> records, size_t diff, size_t extra) {
        BsdiffParts parts;
        parts.records = std::move(records);
        parts.diff = Bytes(diff, 0);  // zeros: the stream then packs well
        parts.extra = Bytes(extra, 0);
        parts.newSize = kNewSize;
        return parts;
    };
    struct Case {
        const char* name;
        BsdiffParts parts;
        const char* reason;
    };
    BsdiffParts shortDiff = stream({{8192, 0, 0}}, 100, 8192);
    shortDiff.diffBytes = 9000;  // the block as stated runs past the stream
    BsdiffParts wrapping64 = stream({{8192, 0, 0}}, 8192, 0);
    wrapping64.diffBytes = UINT64_MAX - 4;  // with the control block's 12 bytes, wraps to 7
    BsdiffParts longNewFile = stream({{8192, 0, 0}}, 8192, 0);
    // 2^32 + 8192 keeps the low 32 bits equal to kNewSize, so only a full-width size compare
    // refuses it.
    longNewFile.newSize = (uint64_t(1) << 32) + kNewSize;
    BsdiffParts hugeControl = stream({{8192, 0, 0}}, 8192, 0);
    hugeControl.controlBytes = UINT64_MAX;
    // Worked numbers: {100, 0, 0x80000065} adds 100 bytes then moves back 0x65 = 101, one byte
    // before the start. 4096 + 0xFFFFF001 is 2^32 + 1, which wraps to 1 in 32 bits and would pass
    // a 32-bit end check. Blocks of 4000 + 4000 bytes cannot give the 8192 the records ask for.
    const Case cases[] = {
        {"a move back past the start", stream({{0, 0, 0x80001000}, {8192, 0, 0}}, 8192, 0),
         "a bsdiff control record moves before the start of the old file"},
        {"a move back past the start after additions", stream({{100, 0, 0x80000065}, {8092, 0, 0}}, 8192, 0),
         "a bsdiff control record moves before the start of the old file"},
        {"a move forward past the end", stream({{0, 100, 7001}, {0, 8092, 0}}, 0, 8192),
         "a bsdiff control record moves past the end of the old file"},
        {"the largest move forward", stream({{6000, 0, 0x7FFFFFFF}, {2192, 0, 0}}, 8192, 0),
         "a bsdiff control record moves past the end of the old file"},
        {"an addition past the new size", stream({{8193, 0, 0}}, 9000, 0),
         "a bsdiff control record adds past the end of the new file"},
        {"an addition that wraps 32 bits", stream({{4096, 0, 0}, {0xFFFFF001, 0, 0}}, 8192, 0),
         "a bsdiff control record adds past the end of the new file"},
        {"an extra copy past the new size", stream({{0, 8193, 0}}, 0, 9000),
         "a bsdiff control record copies past the end of the new file"},
        {"an extra copy that wraps 32 bits", stream({{4096, 0, 0}, {0, 0xFFFFF001, 0}}, 4096, 4096),
         "a bsdiff control record copies past the end of the new file"},
        {"an addition past the old file", stream({{7001, 0, 0}}, 8192, 0),
         "a bsdiff control record adds from past the end of the old file"},
        {"an addition past the diff block", stream({{4000, 0, 0}, {4192, 0, 0}}, 6000, 2192),
         "a bsdiff control record adds more than its diff block holds"},
        {"an extra copy past the extra block", stream({{0, 8192, 0}}, 192, 8000),
         "a bsdiff control record copies more than its extra block holds"},
        {"a control block that ends early", stream({{4096, 0, 0}}, 8192, 0),
         "its bsdiff control block ends before the file is built"},
        {"a diff block shorter than stated", shortDiff, "its bsdiff blocks lie outside the patch"},
        {"block sizes whose sum wraps 64 bits", wrapping64, "its bsdiff blocks lie outside the patch"},
        {"a control block of 2^64 - 1 bytes", hugeControl, "its bsdiff blocks lie outside the patch"},
        {"blocks too small for the new file", stream({{4096, 0, 0}, {4096, 0, 0}}, 4000, 4000),
         "its bsdiff blocks hold fewer bytes than the file it builds"},
        {"a new size past 32 bits", longNewFile, "its bsdiff stream builds a file of another size"},
    };
    for (const Case& c : cases) {
        // Each case runs twice, with the stream stored as it is and packed.
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? ", packed" : ""));
            // The patch starts from `old` and names 8192 zero bytes as its result, so its header
            // matches and only the bsdiff checks decide.
            const Bytes patch = varnu::test::mpqBsd0Patch(old, kNewSize, varnu::md5Of(Bytes(kNewSize)),
                                                          varnu::test::bsdiffStream(c.parts), packed);
            Bytes file = old;
            const MpqUpdateStep step = varnu::applyMpqPatch(file, patch, kNewSize);
            EXPECT_EQ(step.kind, MpqUpdateStep::LeftOut);
            EXPECT_EQ(step.reason, c.reason);
            // The file is untouched, because the refusal comes before any byte is written.
            EXPECT_EQ(file, old);
        }
    }
}

// The patch information before the patch, and the patch's stored data: an update whose patch
// does not read is left out, and the file stays its whole copy.
TEST(MpqUpdatedFile, LeavesOutUpdatesWhosePatchDoesNotRead) {
    struct Case {
        const char* name;
        uint64_t offset;  // in the member's stored data
        uint32_t value;
        const char* reason;
    };
    // Offsets in the stored data. 0 holds the patch information's length, which must be 28. 8
    // holds the patch size, checked against the 256 MiB cap, the member and a patch header's size.
    // 28, just past the information, starts the sector table.
    const Case cases[] = {
        {"length beyond 28", 0, 0x400, "its patch information claims a length of 1024 bytes, not 28"},
        {"length below 28", 0, 12, "its patch information claims a length of 12 bytes, not 28"},
        {"patch size beyond the member", 8, 64u << 20, "its sector table lies outside the archive"},
        {"patch size beyond any file", 8, 0xFFFFFFF0, "its patch claims more than 256 MiB"},
        {"patch size below a header", 8, 40, "its patch is smaller than a patch header"},
        {"a damaged sector table", 28, 0x1234, "its sector table is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string whole = MpqBuilder().add(kName, kFirst).write(dir / "art.mpq");
        const std::string update =
            MpqBuilder().addUpdate(kUpdateName, kFirst, kSecond).write(dir / "wow-update-base-1.mpq");
        // Overwrites one 32-bit field of the update member's stored data inside the written
        // archive file.
        varnu::test::patchU32(update, varnu::test::mpqBlockOf(update, kUpdateName).offset + c.offset, c.value);
        const varnu::UpdatedMpqFile built = build(whole, {update});
        // The whole copy still reads; only the update is left out, so the bytes stay kFirst.
        ASSERT_TRUE(built.read) << built.reason;
        EXPECT_EQ(built.bytes, kFirst);
        ASSERT_EQ(built.steps.size(), 1u);
        EXPECT_EQ(built.steps[0].kind, MpqUpdateStep::LeftOut);
        EXPECT_EQ(built.steps[0].reason, c.reason);
        EXPECT_FALSE(built.changed());
    }
}

// An earlier copy too large to be held with its updates is not read at all: its updates are left
// out, and the caller reads that copy on its own.
TEST(MpqUpdatedFile, LeavesTheUpdatesOfAnEarlierCopyOver256MiBOut) {
    const TempDir dir;
    const std::string update =
        MpqBuilder().addUpdate(kUpdateName, kFirst, kSecond).write(dir / "wow-update-base-1.mpq");
    const OpenedMember opened(update, kUpdateName);
    varnu::MpqMemberPlace whole = opened.place();
    // Borrows the update archive's place but gives the whole copy a layout one byte over 256 MiB,
    // per the expected reason, so it is refused before anything is read.
    whole.member = varnu::MpqFileLayout{0, 1000, (256u << 20) + 1, 0, 0};
    varnu::MpqFileReader reader(4096);
    const varnu::UpdatedMpqFile built = varnu::readUpdatedMpqFile(reader, whole, {opened.place()});
    EXPECT_FALSE(built.read);
    EXPECT_EQ(built.reason, "its earlier copy is larger than 256 MiB");
    ASSERT_EQ(built.steps.size(), 1u);
    EXPECT_EQ(built.steps[0].kind, MpqUpdateStep::LeftOut);
    EXPECT_EQ(built.steps[0].reason, "its earlier copy is larger than 256 MiB");
    // Nothing is read, so the bytes stay empty. The failure shows both on the result and on the
    // single update's step.
    EXPECT_TRUE(built.bytes.empty());
}
