/*
 * Tests parseMpqPatchHeader and the whole-file check against update patches built by the test
 * helper. A patch is built from a before buffer and an after buffer in one of three kinds, then
 * parsed against the size the archive states for the file, and its fields are compared with the
 * source data. Damaged copies are made mostly by overwriting single 32-bit header fields, and each
 * must be refused with an exact reason. The last test writes a real archive holding an update and
 * a whole file, and checks that checkOpenedMpqFile accepts only the whole one.
 */
#include "storage/mpq_patch_check.h"

#include <functional>
#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/md5.h"
#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/positioned_file.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/temp_dir.h"

using varnu::MpqPatchHeader;
using varnu::MpqPatchTransform;
using varnu::test::MpqBuilder;
using varnu::test::MpqPatchKind;
using varnu::test::TempDir;
namespace header = varnu::test::mpq_patch_header;

namespace {

constexpr char kMember[] = "base\\World\\a.txt";

// Produces text-like bytes drawn from 20 letters starting at `first`, in a pattern that shifts
// every 31 bytes; sample(3, 'a') gives 'a', 'f', 'k'.
std::vector<uint8_t> sample(size_t size, char first) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + (i * 5 + i / 31) % 20);
    return bytes;
}

// Before and after differ in size, 6000 against 9000, so a size read from the wrong field would
// show.
const std::vector<uint8_t> kBefore = sample(6000, 'a');
const std::vector<uint8_t> kAfter = sample(9000, 'b');

}  // namespace

TEST(MpqPatchCheck, ReadsSoundHeaders) {
    // edited keeps kBefore's size and changes every 40th byte, giving a near copy of kBefore for
    // the BSD0 case.
    std::vector<uint8_t> edited = kBefore;
    for (size_t i = 0; i < edited.size(); i += 40) edited[i] = '#';
    struct Case {
        MpqPatchKind kind;
        const std::vector<uint8_t>* after;
        MpqPatchTransform transform;
    };
    const Case cases[] = {
        {MpqPatchKind::Copy, &kAfter, MpqPatchTransform::Copy},
        {MpqPatchKind::Bsd0, &edited, MpqPatchTransform::Bsd0},
        {MpqPatchKind::Bsd0Unpacked, &kAfter, MpqPatchTransform::Bsd0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const std::vector<uint8_t> patch = varnu::test::mpqPatch(kBefore, *c.after, c.kind);
        MpqPatchHeader parsed;
        std::string reason;
        // The stated size passed in is the after size, which a sound header must agree with.
        ASSERT_TRUE(varnu::parseMpqPatchHeader(patch, static_cast<uint32_t>(c.after->size()), parsed, &reason))
            << reason;
        EXPECT_EQ(parsed.sizeBefore, kBefore.size());
        EXPECT_EQ(parsed.sizeAfter, c.after->size());
        EXPECT_EQ(parsed.md5Before, varnu::md5Of(kBefore));
        EXPECT_EQ(parsed.md5After, varnu::md5Of(*c.after));
        EXPECT_EQ(parsed.transform, c.transform);
        // The unpacked transform size is the header's patch size less the 68-byte header, read
        // straight from the patch bytes.
        EXPECT_EQ(parsed.unpackedTransform, varnu::loadU32LE(patch.data() + header::kPatchSize) - 68);
    }
}

// Each damage is one a broken or hostile update archive can hold; taken at its word, every one
// of them would send the transform past its data or build a file of another size.
TEST(MpqPatchCheck, RefusesDamagedHeaders) {
    using Edit = std::function<void(std::vector<uint8_t>& patch, uint32_t& stated)>;
    // put builds an edit that writes one 32-bit value at a header offset and leaves the stated
    // size alone.
    const auto put = [](size_t offset, uint32_t value) {
        return [offset, value](std::vector<uint8_t>& patch, uint32_t&) { varnu::test::putU32(patch, offset, value); };
    };
    const auto copyPatch = varnu::test::mpqPatch(kBefore, kAfter, MpqPatchKind::Copy);
    // A separate BSD0 patch serves the cases that need a packed transform.
    const auto bsd0Patch = varnu::test::mpqPatch(std::vector<uint8_t>(3000, 'x'), std::vector<uint8_t>(3000, 'y'),
                                                 MpqPatchKind::Bsd0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* patch;
        Edit edit;
        const char* reason;
    };
    // Reasons quote the bad values in decimal: 0xFFFFFFF0 appears as 4294967280, and 0x7FFFFFFF as
    // 2147483647 against the 9000 stated.
    const Case cases[] = {
        {"shorter than a header", &copyPatch, [](auto& patch, uint32_t&) { patch.resize(67); },
         "its patch is smaller than a patch header"},
        {"patch size beyond the data", &copyPatch, put(header::kPatchSize, uint32_t(copyPatch.size()) + 100),
         "its patch header's sizes do not agree"},
        {"patch size below a header", &copyPatch, put(header::kPatchSize, 20),
         "its patch header states a patch size of 20"},
        {"patch size beyond 256 MiB", &bsd0Patch, put(header::kPatchSize, 0xFFFFFFF0),
         "its patch header states a patch size of 4294967280"},
        {"size after beyond the stated size", &copyPatch, put(header::kSizeAfter, 0x7FFFFFFF),
         "its patch builds 2147483647 bytes, not the 9000 the archive states"},
        {"stated size beyond the data", &copyPatch,
         [](auto& patch, uint32_t& stated) {
             // The stated size and the header's size after are raised together, so they still
             // agree with each other and only their mismatch with the data remains.
             stated += 5000;
             varnu::test::putU32(patch, header::kSizeAfter, stated);
         },
         "its patch header's sizes do not agree"},
        {"transform size lying", &copyPatch, put(header::kXfrmSize, 4), "its transform does not end with its patch"},
        {"transform size wrapping", &copyPatch, put(header::kXfrmSize, 0xFFFFFFF0),
         "its transform does not end with its patch"},
        {"damaged MD5 block", &copyPatch, put(header::kMd5BlockSize, 0), "its patch header is damaged"},
        {"unknown transform", &copyPatch, put(header::kTransform, 0x44434241),
         "its transform is neither COPY nor BSD0"},
        {"BSD0 data longer than it unpacks to", &bsd0Patch,
         [](auto& patch, uint32_t&) { varnu::test::putU32(patch, header::kPatchSize, 68 + 32); },
         "its patch header's sizes do not agree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> patch = *c.patch;
        // stated starts as the patch's own size after, so edits that leave it alone test faults
        // inside the header only.
        uint32_t stated = varnu::test::mpqPatchSizeAfter(patch);
        c.edit(patch, stated);
        MpqPatchHeader parsed;
        std::string reason;
        EXPECT_FALSE(varnu::parseMpqPatchHeader(patch, stated, parsed, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// An update is no whole file: the look at whole files' stored data refuses it, so that nothing
// reads its patch as if it were the file.
TEST(MpqPatchCheck, LeavesUpdatesOutOfTheLookAtWholeFiles) {
    const TempDir dir;
    const std::string path = MpqBuilder()
                                 .addUpdate(kMember, kBefore, kAfter)
                                 .add("base\\World\\whole.txt", kAfter)
                                 .write(dir / "wow-update-base-1.mpq");
    varnu::MpqArchiveLayout layout;
    void* archive = varnu::openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, nullptr, &layout);
    ASSERT_NE(archive, nullptr);
    // One scratch buffer is reused for both members.
    std::vector<uint8_t> scratch;
    const varnu::PositionedFile file(path);
    for (const char* name : {kMember, "base\\World\\whole.txt"}) {
        HANDLE member = nullptr;
        ASSERT_TRUE(SFileOpenFileEx(archive, name, SFILE_OPEN_FROM_MPQ, &member));
        std::string reason;
        const bool whole = varnu::checkOpenedMpqFile(member, file, layout, scratch, &reason);
        SFileCloseFile(member);
        const bool isUpdate = std::string(name) == kMember;
        EXPECT_EQ(whole, !isUpdate) << name;
        if (isUpdate) {
            EXPECT_EQ(reason, "an incremental update, not a whole file");
        }
    }
    SFileCloseArchive(archive);
}
