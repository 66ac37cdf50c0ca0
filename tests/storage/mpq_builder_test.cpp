/*
 * Checks MpqBuilder and the mpq_edit helpers against StormLib as an independent reader.
 * ReadArchive wraps an archive opened read-only and gives byte reads, numeric file info and the
 * "*" listing. Each test builds an archive in a TempDir, reopens it and compares. The last test
 * builds a base archive and an incremental update, reads the update member raw, then for BSD0
 * attaches the update as a patch archive and expects the patched bytes.
 */
#include "tests/support/mpq_builder.h"

#include <optional>
#include <set>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::TempDir;

namespace {

// An archive opened read-only, closed when it goes out of scope.
class ReadArchive {
public:
    explicit ReadArchive(const std::string& path) {
        // A failed open leaves handle_ null, which isOpen reports and the destructor skips.
        if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle_)) handle_ = nullptr;
    }
    ~ReadArchive() {
        if (handle_) SFileCloseArchive(handle_);
    }
    ReadArchive(const ReadArchive&) = delete;
    ReadArchive& operator=(const ReadArchive&) = delete;

    bool isOpen() const { return handle_ != nullptr; }

    // The file's bytes, or nothing when the archive does not hold it.
    std::optional<std::vector<uint8_t>> read(const std::string& name) const {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(handle_, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return std::nullopt;
        // Sized from the recorded file size; an empty file skips SFileReadFile, and a short read
        // counts as failure.
        std::vector<uint8_t> bytes(SFileGetFileSize(file, nullptr));
        DWORD got = 0;
        const bool ok =
            bytes.empty() || SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        SFileCloseFile(file);
        if (!ok || got != bytes.size()) return std::nullopt;
        return bytes;
    }

    // A numeric fact about the file (its size, its recorded CRC-32, ...); 0 when not found.
    DWORD info(const std::string& name, SFileInfoClass what) const {
        HANDLE file = nullptr;
        DWORD value = 0;
        if (!SFileOpenFileEx(handle_, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return 0;
        // Its result is ignored, so value stays 0 when the info class cannot be read.
        SFileGetFileInfo(file, what, &value, sizeof(value), nullptr);
        SFileCloseFile(file);
        return value;
    }

    // Every name the "*" listing finds.
    std::set<std::string> names() const {
        std::set<std::string> found;
        SFILE_FIND_DATA data;
        HANDLE find = SFileFindFirstFile(handle_, "*", &data, nullptr);
        // No match yields an empty set rather than an error.
        if (!find) return found;
        do {
            found.insert(data.cFileName);
        } while (SFileFindNextFile(find, &data));
        SFileFindClose(find);
        return found;
    }

private:
    HANDLE handle_ = nullptr;
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Values 0 to 12 repeating, so the content compresses.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 13);
    return bytes;
}

}  // namespace

TEST(MpqBuilder, WritesArchivesThatReadBack) {
    TempDir dir;
    const std::vector<uint8_t> model = pattern(20000);
    const std::vector<uint8_t> raw = pattern(300);
    // The builder is expected to create the missing Data/enUS folders and return the path it
    // wrote.
    const std::string path = MpqBuilder()
                                 .add("World\\Generic\\x.m2", model)
                                 .add("DBFilesClient\\Map.dbc", raw, MpqCompression::None)
                                 .add("Interface\\readme.txt", std::string("hello"))
                                 .addEmpty("Textures\\empty.blp")
                                 .add("..\\..\\evil.txt", std::string("out"))
                                 .write(dir / "Data/enUS/locale-enUS.MPQ");
    EXPECT_EQ(path, dir / "Data/enUS/locale-enUS.MPQ");
    ReadArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    // The listing comes from the (listfile), before any name is opened.
    EXPECT_EQ(archive.names(), (std::set<std::string>{"World\\Generic\\x.m2", "DBFilesClient\\Map.dbc",
                                                      "Interface\\readme.txt", "Textures\\empty.blp",
                                                      "..\\..\\evil.txt", "(listfile)", "(attributes)"}));
    EXPECT_EQ(archive.read("World\\Generic\\x.m2"), model);
    EXPECT_EQ(archive.read("world\\generic\\X.M2"), model);  // names match in any case
    EXPECT_EQ(archive.read("World/Generic/x.m2"), std::nullopt);  // "/" is not the separator
    EXPECT_EQ(archive.read("DBFilesClient\\Map.dbc"), raw);
    EXPECT_EQ(archive.read("Interface\\readme.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(archive.read("Textures\\empty.blp"), std::vector<uint8_t>());
    EXPECT_EQ(archive.read("..\\..\\evil.txt"), std::vector<uint8_t>({'o', 'u', 't'}));
    // Files added without a compression argument are stored compressed, while MpqCompression::None
    // leaves the flag clear.
    EXPECT_NE(archive.info("World\\Generic\\x.m2", SFileInfoFlags) & MPQ_FILE_COMPRESS, 0u);
    EXPECT_EQ(archive.info("DBFilesClient\\Map.dbc", SFileInfoFlags) & MPQ_FILE_COMPRESS, 0u);
}

TEST(MpqBuilder, WithoutListfileFilesOpenByNameOnly) {
    TempDir dir;
    const std::string path =
        MpqBuilder().add("World\\x.m2", std::string("abc")).withoutListfile().write(dir / "patch.mpq");
    ReadArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    // List first: opening a file by name teaches the handle that name.
    const std::set<std::string> names = archive.names();
    EXPECT_EQ(names.count("World\\x.m2"), 0u);
    EXPECT_EQ(names.count("(listfile)"), 0u);
    EXPECT_EQ(names.count("(attributes)"), 1u);
    EXPECT_EQ(archive.read("World\\x.m2"), std::vector<uint8_t>({'a', 'b', 'c'}));
    EXPECT_EQ(archive.read("(listfile)"), std::nullopt);
}

TEST(MpqBuilder, ReplacesFilesAndArchives) {
    TempDir dir;
    const std::string path = dir / "common.mpq";
    MpqBuilder().add("a.txt", std::string("old")).add("b.txt", std::string("b")).write(path);
    // A second write replaces the whole archive; a later file replaces an earlier one of the
    // same name in any case.
    MpqBuilder().add("A.TXT", std::string("first")).add("a.txt", std::string("second")).write(path);
    ReadArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.read("a.txt"), std::vector<uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(archive.read("b.txt"), std::nullopt);
}

TEST(MpqBuilder, RefusalThrows) {
    TempDir dir;
    dir.write("blocker", std::string("x"));
    // The target's parent is a regular file, so the write must fail and throw.
    EXPECT_THROW(MpqBuilder().add("a", std::string("a")).write(dir / "blocker/inside.mpq"), std::exception);
}

TEST(MpqBuilder, NamesAreAnyBytesAndAttributesHoldCrcs) {
    TempDir dir;
    // Escape, tab and bytes that are not valid UTF-8: the name is stored and found as raw bytes.
    const std::string odd = "Esc\x1b\tTab \xE9 \xC3\x9C";
    const std::string path = MpqBuilder().add(odd, std::string("odd")).write(dir / "common.mpq");
    ReadArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.names().count(odd), 1u);
    EXPECT_EQ(archive.read(odd), std::vector<uint8_t>({'o', 'd', 'd'}));
    EXPECT_EQ(archive.info(odd, SFileInfoCRC32), 0xF7845EEDu);  // the CRC-32 of "odd"
}

TEST(MpqEdit, ClaimedSizeAndDamage) {
    TempDir dir;
    const std::string path = MpqBuilder()
                                 .add("Stored.bin", std::string("stored bytes"), MpqCompression::None)
                                 .add("Other.txt", std::string("other"))
                                 .write(dir / "common.mpq");
    // Only the recorded size changes; StormLib still opens the file and reports the false size.
    varnu::test::claimFileSize(path, "Stored.bin", 0x7FFFFFFF);
    // Stored.bin was added uncompressed so its text appears as-is for flipByteOf to find.
    varnu::test::flipByteOf(path, "stored bytes");
    ReadArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.info("Stored.bin", SFileInfoFileSize), 0x7FFFFFFFu);
    // The damage stays inside Stored.bin; other members still read.
    EXPECT_EQ(archive.read("Other.txt"), std::vector<uint8_t>({'o', 't', 'h', 'e', 'r'}));
    // Naming a file the archive lacks throws.
    EXPECT_THROW(varnu::test::claimFileSize(path, "Absent.bin", 1), std::runtime_error);
}

namespace {

// Text of `size` bytes that differs from `seed` to `seed`, over more than one sector.
std::vector<uint8_t> sample(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>('a' + (i * 7 + seed * 13 + i / 97) % 26);
    return bytes;
}

}  // namespace

// StormLib reads an update member on its own as its patch, and applies a BSD0 update through its
// patch chain. (It takes a COPY update for one that keeps the file, so COPY goes no further here.)
TEST(MpqBuilder, WritesIncrementalUpdatesStormLibReads) {
    using varnu::test::MpqPatchKind;
    struct Case {
        const char* name;
        MpqPatchKind kind;
        varnu::test::MpqLayout layout;
        size_t before, after;
    };
    const Case cases[] = {
        {"copy in sectors", MpqPatchKind::Copy, varnu::test::MpqLayout::Sectors, 5000, 9000},
        {"copy in one piece", MpqPatchKind::Copy, varnu::test::MpqLayout::SingleUnit, 300, 200},
        {"bsd0 growing", MpqPatchKind::Bsd0, varnu::test::MpqLayout::Sectors, 6000, 10000},
        {"bsd0 shrinking", MpqPatchKind::Bsd0, varnu::test::MpqLayout::SingleUnit, 4000, 1500},
        {"bsd0 not packed", MpqPatchKind::Bsd0Unpacked, varnu::test::MpqLayout::Sectors, 3000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::vector<uint8_t> before = sample(c.before, 1);
        // Same seed as before, so the two differ mostly at the '#' written every 50 bytes.
        std::vector<uint8_t> after = sample(c.after, 1);
        for (size_t i = 0; i < after.size(); i += 50) after[i] = '#';  // changed here and there
        const std::string base = MpqBuilder().add("World\\a.txt", before).write(dir / "art.mpq");
        const std::string update = MpqBuilder()
                                       .addPatchMetadata("base")
                                       .addUpdate("base\\World\\a.txt", before, after, c.kind, c.layout)
                                       .write(dir / "wow-update-base-1.mpq");
        // The member's block must carry the patch-file flag.
        EXPECT_EQ(varnu::test::mpqBlockOf(update, "base\\World\\a.txt").flags & MPQ_FILE_PATCH_FILE,
                  DWORD(MPQ_FILE_PATCH_FILE));
        const std::vector<uint8_t> patch = varnu::test::mpqPatch(before, after, c.kind);
        HANDLE archive = nullptr;
        HANDLE file = nullptr;
        ASSERT_TRUE(SFileOpenArchive(update.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive));
        ASSERT_TRUE(SFileOpenFileEx(archive, "base\\World\\a.txt", SFILE_OPEN_FROM_MPQ, &file));
        // Ten bytes larger than the expected patch, so a longer stored member shows as a mismatch
        // instead of being cut to size.
        std::vector<uint8_t> stored(patch.size() + 10);
        DWORD got = 0;
        SFileReadFile(file, stored.data(), static_cast<DWORD>(stored.size()), &got, nullptr);
        stored.resize(got);
        SFileCloseFile(file);
        SFileCloseArchive(archive);
        EXPECT_EQ(stored, patch);
        if (c.kind == MpqPatchKind::Copy) continue;


        ASSERT_TRUE(SFileOpenArchive(base.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive));
        ASSERT_TRUE(SFileOpenPatchArchive(archive, update.c_str(), "base\\", 0));
        ASSERT_TRUE(SFileOpenFileEx(archive, "World\\a.txt", SFILE_OPEN_FROM_MPQ, &file));
        std::vector<uint8_t> read(SFileGetFileSize(file, nullptr));
        EXPECT_TRUE(SFileReadFile(file, read.data(), static_cast<DWORD>(read.size()), &got, nullptr));
        SFileCloseFile(file);
        SFileCloseArchive(archive);
        EXPECT_EQ(read, after);
    }
}
