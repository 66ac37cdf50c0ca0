#include "storage/mpq_patch_check.h"

#include <functional>
#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/positioned_file.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/temp_dir.h"

using varnu::test::MpqBuilder;
using varnu::test::MpqLayout;
using varnu::test::MpqPatchKind;
using varnu::test::TempDir;
namespace header = varnu::test::mpq_patch_header;

namespace {

constexpr char kMember[] = "base\\World\\a.txt";
// Where an unpacked bsdiff stream starts in a BSD0 patch: "BSDIFF40", then its sizes, then the
// control records.
constexpr size_t kBsdiffAt = header::kTransform + 4;

std::vector<uint8_t> sample(size_t size, char first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + (i * 5 + i / 31) % 20);
    return bytes;
}

const std::vector<uint8_t> kBefore = sample(6000, 'a');
const std::vector<uint8_t> kAfter = sample(9000, 'b');

// What the look says of the update member of the archive at `path`.
struct Verdict {
    bool sound = false;
    std::string reason;
    varnu::MpqPatchFacts facts;
};

Verdict checkUpdate(const std::string& path) {
    varnu::MpqArchiveLayout layout;
    std::string reason;
    void* archive = varnu::openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, &reason, &layout);
    if (!archive) return {false, "archive: " + reason, {}};
    HANDLE file = nullptr;
    Verdict verdict;
    if (SFileOpenFileEx(archive, kMember, SFILE_OPEN_FROM_MPQ, &file)) {
        std::vector<uint8_t> scratch;
        verdict.sound = varnu::checkOpenedMpqPatch(file, varnu::PositionedFile(path), layout, scratch,
                                                   &verdict.reason, &verdict.facts);
        SFileCloseFile(file);
    }
    SFileCloseArchive(archive);
    return verdict;
}

std::string writeUpdate(const TempDir& dir, const std::vector<uint8_t>& patch, uint32_t statedSize,
                        MpqLayout layout = MpqLayout::Sectors) {
    return MpqBuilder().addRawUpdate(kMember, patch, statedSize, layout).write(dir / "wow-update-base-1.mpq");
}

}  // namespace

TEST(MpqPatchCheck, AdmitsSoundUpdates) {
    for (const MpqPatchKind kind : {MpqPatchKind::Copy, MpqPatchKind::Bsd0}) {
        for (const MpqLayout layout : {MpqLayout::Sectors, MpqLayout::SingleUnit}) {
            const TempDir dir;
            const std::string path = MpqBuilder()
                                         .addUpdate(kMember, kBefore, kAfter, kind, layout)
                                         .write(dir / "wow-update-base-1.mpq");
            const Verdict verdict = checkUpdate(path);
            EXPECT_TRUE(verdict.sound) << verdict.reason;
            EXPECT_EQ(verdict.facts.sizeBefore, kBefore.size());
            EXPECT_EQ(verdict.facts.sizeAfter, kAfter.size());
        }
    }
}

// Each damage is one a broken or hostile update archive can hold; StormLib would overrun a
// buffer, assert or follow a lie on every one of them.
TEST(MpqPatchCheck, RefusesDamagedUpdates) {
    using Edit = std::function<void(std::vector<uint8_t>& patch, uint32_t& stated)>;
    const auto put = [](size_t offset, uint32_t value) {
        return [offset, value](std::vector<uint8_t>& patch, uint32_t&) { varnu::test::putU32(patch, offset, value); };
    };
    const auto copyPatch = varnu::test::mpqPatch(kBefore, kAfter, MpqPatchKind::Copy);
    const auto bsd0Patch = varnu::test::mpqPatch(std::vector<uint8_t>(3000, 'x'), std::vector<uint8_t>(3000, 'y'),
                                                 MpqPatchKind::Bsd0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* patch;
        Edit edit;
        const char* reason;
    };
    const Case cases[] = {
        {"patch size beyond the data", &copyPatch, put(header::kPatchSize, uint32_t(copyPatch.size()) + 100),
         "its patch header's sizes do not agree"},
        {"patch size below a header", &copyPatch, put(header::kPatchSize, 20),
         "its patch header states a patch size of 20"},
        {"size after beyond the stated size", &copyPatch, put(header::kSizeAfter, 0x7FFFFFFF),
         "its patch builds 2147483647 bytes, not the 9000 the archive states"},
        {"stated size beyond the data", &copyPatch,
         [](auto& patch, uint32_t& stated) {
             stated += 5000;
             varnu::test::putU32(patch, header::kSizeAfter, stated);
         },
         "its patch header's sizes do not agree"},
        {"transform size lying", &copyPatch, put(header::kXfrmSize, 4), "its transform does not end with its patch"},
        {"damaged MD5 block", &copyPatch, put(header::kMd5BlockSize, 0), "its patch header is damaged"},
        {"unknown transform", &copyPatch, put(header::kTransform, 0x44434241),
         "its transform is neither COPY nor BSD0"},
        {"bsdiff control block beyond the patch", &bsd0Patch, put(kBsdiffAt + 8, 0x7FFFFFF0),
         "its bsdiff blocks lie outside the patch"},
        {"bsdiff new size lying", &bsd0Patch, put(kBsdiffAt + 24, 2999),
         "its bsdiff stream builds a file of another size"},
        {"bsdiff addition beyond its block", &bsd0Patch, put(kBsdiffAt + 32, 0xFFFFFFF0),
         "a bsdiff control record reaches past its block or the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::vector<uint8_t> patch = *c.patch;
        uint32_t stated = varnu::loadU32LE(patch.data() + header::kSizeAfter);
        c.edit(patch, stated);
        const Verdict verdict = checkUpdate(writeUpdate(dir, patch, stated));
        EXPECT_FALSE(verdict.sound);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

// The patch information before the patch: its length, and the patch size it gives, which
// StormLib takes for the size of the data that follows.
TEST(MpqPatchCheck, RefusesDamagedPatchInformation) {
    struct Case {
        const char* name;
        uint64_t offset;  // in the member's stored data
        uint32_t value;
        const char* reason;
    };
    const Case cases[] = {
        {"length beyond 28", 0, 0x400, "its patch information claims a length of 1024 bytes, not 28"},
        {"length below 28", 0, 12, "its patch information claims a length of 12 bytes, not 28"},
        {"patch size beyond the member", 8, 64u << 20, "its sector table lies outside the archive"},
        {"patch size beyond any file", 8, 0xFFFFFFF0, "its patch claims more than 256 MiB"},
        {"patch size below a header", 8, 40, "its patch is smaller than a patch header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path =
            MpqBuilder().addUpdate(kMember, kBefore, kAfter).write(dir / "wow-update-base-1.mpq");
        varnu::test::patchU32(path, varnu::test::mpqBlockOf(path, kMember).offset + c.offset, c.value);
        const Verdict verdict = checkUpdate(path);
        EXPECT_FALSE(verdict.sound);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(MpqPatchCheck, LeavesUpdatesOutOfTheLookAtWholeFiles) {
    const TempDir dir;
    const std::string path = MpqBuilder()
                                 .addUpdate(kMember, kBefore, kAfter)
                                 .add("base\\World\\whole.txt", kAfter)
                                 .write(dir / "wow-update-base-1.mpq");
    varnu::MpqArchiveLayout layout;
    void* archive = varnu::openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, nullptr, &layout);
    ASSERT_NE(archive, nullptr);
    std::vector<uint8_t> scratch;
    const varnu::PositionedFile file(path);
    for (const char* name : {kMember, "base\\World\\whole.txt"}) {
        HANDLE member = nullptr;
        ASSERT_TRUE(SFileOpenFileEx(archive, name, SFILE_OPEN_FROM_MPQ, &member));
        std::string reason;
        const bool whole = varnu::checkOpenedMpqFile(member, file, layout, scratch, &reason);
        std::string patchReason;
        const bool update = varnu::checkOpenedMpqPatch(member, file, layout, scratch, &patchReason);
        SFileCloseFile(member);
        const bool isUpdate = std::string(name) == kMember;
        EXPECT_EQ(whole, !isUpdate) << name;
        EXPECT_EQ(update, isUpdate) << name;
        EXPECT_EQ(isUpdate ? reason : patchReason,
                  isUpdate ? "an incremental update, not a whole file" : "it is not an incremental update");
    }
    SFileCloseArchive(archive);
}
