/*
 * Exercises CascStorage end to end: each test writes a storage into a temporary folder with
 * CascBuilder, sometimes edits or deletes its parts, then opens it and reads files by path or by
 * file data id. Opening finds the folders in any spelling and reads the build config, index files,
 * encoding table and root table, and either succeeds or reports one error message. A read goes
 * from root entry to content key, to encoding key, to an index entry naming a range of a data
 * file; a read whose needed bytes are damaged or missing comes back empty.
 */
#include "storage/casc_storage.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "storage/casc_model_source.h"
#include "tests/support/byte_writer.h"
#include "tests/support/casc_builder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varnu;
using varnu::assets::makeCascModelSource;
using varnu::assets::ModelSource;
using varnu::test::CascBuilder;
using varnu::test::CascFileStyle;
using varnu::test::CascLayout;
using varnu::test::CascRootLayout;
using varnu::test::patternBytes;
using varnu::test::TempDir;
using varnu::test::hexKey;

namespace {

// Bundles the storage options: mode 'N' is plain and 'Z' zlib, chunkBytes 0 keeps a single chunk,
// archive picks the data file number, and tableless leaves out the chunk table.
CascFileStyle style(char mode, size_t chunkBytes = 0, uint32_t archive = 0, bool tableless = false) {
    CascFileStyle s;
    s.mode = mode;
    s.chunkBytes = chunkBytes;
    s.archive = archive;
    s.tableless = tableless;
    return s;
}

// Sizes differ per file; 10000 and 9000 bytes give three 4096-byte chunks each, the last of 1808
// and 808 bytes.
const std::vector<uint8_t> kBear = patternBytes(3000, 1);
const std::vector<uint8_t> kTree = patternBytes(10000, 2);
const std::vector<uint8_t> kRock = patternBytes(9000, 3);
const std::vector<uint8_t> kHidden = patternBytes(100, 4);
const std::vector<uint8_t> kFar = patternBytes(500, 5);

/// A storage with every kind of stored file: zlib in one chunk, plain in chunks of 4 KiB, zlib in
/// chunks, no chunk table, an id-only file, and one in a second data file.
CascBuilder sampleStorage() {
    CascBuilder builder;
    builder.file("Creature/Bear/Bear.m2", 1001, kBear)
        .file("world/generic/tree.m2", 1002, kTree, style('N', 4096))
        .file("world/generic/rock.m2", 1003, kRock, style('Z', 4096))
        .file("", 1004, kHidden, style('N', 0, 0, true))
        .file("item/far.m2", 2000, kFar, style('Z', 0, 1));
    return builder;
}

// A table edit that drops the given number of bytes from its end.
CascBuilder::Edit cutLast(size_t bytes) {
    return [bytes](std::vector<uint8_t>& table) { table.resize(table.size() - bytes); };
}

void writeText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(writeFileBytes(path, text.data(), text.size()));
}

}  // namespace

TEST(CascStorage, ReadsBuiltStorageByPathAndById) {
    TempDir dir;
    sampleStorage().write(dir.path());
    CascStorage storage;
    std::string error = "untouched";
    ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
    // A successful open leaves the error text untouched.
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(storage.opened);
    // Five files, counting the one reachable only by id.
    EXPECT_EQ(storage.fileCount(), 5u);

    struct Case {
        const char* path;
        const std::vector<uint8_t>& expected;
    };
    const Case cases[] = {
        {"Creature/Bear/Bear.m2", kBear},
        {"creature\\bear\\bear.m2", kBear},
        {"CREATURE/BEAR\\BEAR.M2", kBear},
        {"World\\Generic\\Tree.m2", kTree},
        {"world/generic/rock.m2", kRock},
        {"item/far.m2", kFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(storage.readFile(c.path, 0), c.expected);
    }
    EXPECT_EQ(storage.readFileById(1001, 0), kBear);
    // Id 1004 has no name, so only readFileById reaches it.
    EXPECT_EQ(storage.readFileById(1004, 0), kHidden);
    EXPECT_TRUE(storage.readFile("creature/bear/bear.skin", 0).empty());
    EXPECT_TRUE(storage.readFileById(1005, 0).empty());
    EXPECT_EQ(storage.dataFiles.size(), 2u);  // both data files opened once and kept
}

TEST(CascStorage, ReadsEveryRootLayoutByPathAndById) {
    using varnu::test::kCascLocaleAll;
    using varnu::test::kCascLocaleDeDE;
    const std::vector<uint8_t> kGermanBear = patternBytes(3000, 9);
    const CascRootLayout layouts[] = {CascRootLayout::Legacy, CascRootLayout::ManifestCounts,
                                      CascRootLayout::ManifestV1, CascRootLayout::ManifestV2};
    for (CascRootLayout layout : layouts) {
        SCOPED_TRACE(static_cast<int>(layout));
        // Named files, files reachable by id only, and a second locale whose copy of the bear comes
        // later and so is not the one read.
        TempDir dir;
        // The files after each rootBlock call go into that block: two id-only files, then a German
        // copy of the bear and the rock.
        CascBuilder()
            .rootLayout(layout)
            .file("Creature/Bear/Bear.m2", 1001, kBear)
            .file("world/generic/tree.m2", 1002, kTree, style('N', 4096))
            .rootBlock(kCascLocaleAll, kCascRootNoNameHashes)
            .file("", 1004, kHidden)
            .file("", 2000, kFar, style('Z', 0, 1))
            .rootBlock(kCascLocaleDeDE, 0)
            .file("Creature/Bear/Bear.m2", 1001, kGermanBear)
            .file("world/generic/rock.m2", 1003, kRock)
            .write(dir.path());
        CascStorage storage;
        std::string error;
        ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
        // Ids 1001, 1002, 1004, 2000 and 1003: the second bear shares id 1001, so five entries.
        EXPECT_EQ(storage.fileCount(), 5u);
        EXPECT_EQ(storage.readFile("creature\\bear\\bear.m2", 0), kBear);
        // A limit of 100 stops after the tree's first 4096-byte chunk.
        EXPECT_EQ(storage.readFile("world/generic/tree.m2", 100).size(), 4096u);
        EXPECT_EQ(storage.readFile("WORLD/GENERIC/ROCK.M2", 0), kRock);
        EXPECT_EQ(storage.readFileById(1001, 0), kBear);
        EXPECT_EQ(storage.readFileById(1004, 0), kHidden);
        EXPECT_EQ(storage.readFileById(2000, 0), kFar);
        // Only the bear, tree and rock have names; the id-only files add none.
        EXPECT_EQ(storage.nameToId.size(), 3u);

        std::unique_ptr<ModelSource> source = makeCascModelSource(storage);
        EXPECT_EQ(source->read("world/generic/tree.m2", 0), kTree);
        EXPECT_EQ(source->readById(1004), kHidden);
        EXPECT_TRUE(source->readById(1005).empty());
    }
}

TEST(CascStorage, HeadReadsStopAfterWholeChunks) {
    TempDir dir;
    sampleStorage().write(dir.path());
    CascStorage storage;
    ASSERT_TRUE(storage.open(dir.path(), nullptr));
    const std::vector<uint8_t> tree = storage.readFile("world/generic/tree.m2", 100);
    EXPECT_EQ(tree, std::vector<uint8_t>(kTree.begin(), kTree.begin() + 4096));
    // A limit of 4097 passes the end of the first chunk, so the second is decoded too: 2 * 4096 =
    // 8192 bytes.
    EXPECT_EQ(storage.readFile("world/generic/rock.m2", 4097).size(), 8192u);
    // A limit beyond the file decodes all three chunks, 4096 + 4096 + 808.
    EXPECT_EQ(storage.readFile("world/generic/rock.m2", 1 << 20), kRock);
    EXPECT_EQ(storage.readFile("creature/bear/bear.m2", 16), kBear);  // one chunk: the whole file
}

TEST(CascStorage, FindsTheFoldersInAnyLetterCase) {
    struct Case {
        const char* top;
        const char* data;
        const char* config;
    };
    // Each row spells the top, data and config folders differently, so every lookup must ignore
    // letter case.
    const Case cases[] = {{"Data", "data", "config"}, {"DATA", "Data", "Config"}, {"data", "DATA", "CONFIG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + "/" + c.data + " " + c.config);
        TempDir dir;
        const CascLayout layout = sampleStorage().folders(c.top, c.data, c.config).write(dir.path());
        CascStorage storage;
        std::string error;
        ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
        // dataDir keeps the spelling found on disk, matching the builder's layout.
        EXPECT_EQ(storage.dataDir, layout.dataDir);
        EXPECT_EQ(storage.readFile("creature/bear/bear.m2", 0), kBear);
    }
}

TEST(CascStorage, PrefersTheSpellingThatHoldsAStorage) {
    // A stray "data" folder, tried first, beside the later client's "Data".
    TempDir dir;
    // This folder holds no storage, only a subfolder, so open must pass over it to the next
    // spelling.
    dir.mkdir("data/patches");
    sampleStorage().folders("Data", "data", "config").write(dir.path());
    CascStorage storage;
    std::string error;
    ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
    EXPECT_EQ(storage.dataDir, (fs::path(dir.path()) / "Data" / "data").string());
}

TEST(CascStorage, MissingOrDamagedFilesReadAsEmpty) {
    TempDir dir;
    // The tree's container loses its last 100 bytes and the rock's has a byte inverted 200 bytes
    // from its end; both changes fall after the first chunk.
    const CascLayout layout = sampleStorage()
                                  .editContainer(1002, [](std::vector<uint8_t>& c) { c.resize(c.size() - 100); })
                                  .editContainer(1003, [](std::vector<uint8_t>& c) { c[c.size() - 200] ^= 0xFF; })
                                  .write(dir.path());
    // data.001 is the second data file, holding item/far.m2; its bytes are kept so it can be
    // written back after the first reads fail.
    const std::string secondDataFile = (fs::path(layout.dataDir) / "data.001").string();
    const std::vector<uint8_t> secondData = readFileBytes(secondDataFile);
    fs::remove(secondDataFile);
    CascStorage storage;
    ASSERT_TRUE(storage.open(dir.path(), nullptr));
    EXPECT_TRUE(storage.readFile("world/generic/tree.m2", 0).empty());  // cut inside its last chunk
    EXPECT_TRUE(storage.readFile("world/generic/rock.m2", 0).empty());  // damaged zlib stream
    // A limit of 1 needs only the first chunk, which is intact, so a head read still succeeds.
    EXPECT_EQ(storage.readFile("world/generic/rock.m2", 1).size(), 4096u);  // its intact head
    EXPECT_TRUE(storage.readFile("item/far.m2", 0).empty());            // its data file is gone
    EXPECT_EQ(storage.readFile("creature/bear/bear.m2", 0), kBear);
    // A data file that appears later is opened by a later read.
    ASSERT_TRUE(writeFileBytes(secondDataFile, secondData.data(), secondData.size()));
    EXPECT_EQ(storage.readFile("item/far.m2", 0), kFar);
}

TEST(CascStorage, IndexEntriesMustLieInsideTheirDataFile) {
    TempDir dir;
    const CascLayout layout = sampleStorage().write(dir.path());
    CascStorage storage;
    ASSERT_TRUE(storage.open(dir.path(), nullptr));
    // Follows the bear's chain by hand, root entry to content key to encoding key, cut to an index
    // key, to the index entry, which is then overwritten in place.
    CascIndexEntry& bear = storage.index.at(
        cascIndexKey(storage.contentToEncoding.at(storage.rootEntries.at(1001).contentKey)));
    const CascIndexEntry good = bear;
    struct Case {
        const char* name;
        CascIndexEntry entry;
    };
    // Entries are data file number, offset and size; the cases make the range pass the data file's
    // end, make offset plus size wrap past 2^64, leave too few bytes, or name data file 7, which
    // was never written.
    const Case cases[] = {
        {"size 2^32 - 1", {0, good.offset, 0xFFFFFFFF}},
        {"offset past the end", {0, uint64_t(1) << 40, good.size}},
        {"offset near 2^64", {0, ~uint64_t(0) - 10, good.size}},
        {"header only", {0, good.offset, 30}},
        {"no such data file", {7, good.offset, good.size}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bear = c.entry;
        EXPECT_TRUE(storage.readFileById(1001, 0).empty());
    }
    // Restoring the entry makes the read work again, so a refused entry leaves nothing behind.
    bear = good;
    EXPECT_EQ(storage.readFileById(1001, 0), kBear);
}

TEST(CascStorage, OpenSaysWhyItFails) {
    using Mutation = std::function<void(const CascLayout&)>;
    struct Case {
        const char* name;
        std::function<CascBuilder()> build;
        Mutation mutate;
        std::function<std::string(const CascLayout&)> message;
    };
    // fixed gives a message that does not depend on the layout; rewriteConfig replaces the first
    // occurrence of a text in the build config and writes the file back.
    const auto fixed = [](std::string text) { return [text](const CascLayout&) { return text; }; };
    const auto rewriteConfig = [](std::string from, std::string to) {
        return [from, to](const CascLayout& layout) {
            std::string text = layout.buildConfigText;
            text.replace(text.find(from), from.size(), to);
            writeText(layout.buildConfigPath, text);
        };
    };
    // Each case either edits tables before writing, through build, with mutate left null, or
    // changes the written files through mutate.
    const Case cases[] = {
        {"no data/data folder", sampleStorage,
         [](const CascLayout& layout) { fs::remove_all(fs::path(layout.installDir) / "data"); },
         fixed("no data/data directory - is this a Warlords or later install?")},
        {"no build config", sampleStorage, [](const CascLayout& layout) { fs::remove(layout.buildConfigPath); },
         [](const CascLayout& layout) { return "no build config under " + layout.configDir; }},
        {"no config folder", sampleStorage, [](const CascLayout& layout) { fs::remove_all(layout.configDir); },
         [](const CascLayout& layout) { return "no build config under " + layout.configDir; }},
        {"no index files", sampleStorage,
         [](const CascLayout& layout) {
             for (const std::string& path : layout.indexFiles) fs::remove(path);
         },
         [](const CascLayout& layout) { return "no index files in " + layout.dataDir; }},
        {"index files without entries", sampleStorage,
         [](const CascLayout& layout) {
             for (const std::string& path : layout.indexFiles) {
                 std::vector<uint8_t> bytes = readFileBytes(path);
                 // Zeroing everything from byte 40 keeps the index files in place but leaves them
                 // without entries.
                 std::fill(bytes.begin() + 40, bytes.end(), 0);
                 ASSERT_TRUE(writeFileBytes(path, bytes.data(), bytes.size()));
             }
         },
         [](const CascLayout& layout) { return "the index files in " + layout.dataDir + " list no stored files"; }},
        {"encoding line with one token", sampleStorage,
         [&](const CascLayout& layout) {
             // Removing the space and the encoding key leaves that line with a single token.
             rewriteConfig(" " + hexKey(layout.encodingEncodingKey), "")(layout);
         },
         fixed("the build config does not name an encoding file")},
        {"encoding key not hex", sampleStorage,
         [&](const CascLayout& layout) {
             // Text of the right length that is not hex is refused like a missing key.
             rewriteConfig(hexKey(layout.encodingEncodingKey), std::string(32, 'q'))(layout);
         },
         fixed("the build config does not name an encoding file")},
        {"encoding table without its magic",
         [] { return sampleStorage().editEncodingTable([](std::vector<uint8_t>& t) { t[0] = 'X'; }); }, nullptr,
         fixed("the encoding table would not read")},
        {"encoding table not stored", sampleStorage,
         [&](const CascLayout& layout) {
             // Thirty-two '7's parse as a key but match nothing stored, so the failure comes
             // later, when the table is read.
             rewriteConfig(hexKey(layout.encodingEncodingKey), std::string(32, '7'))(layout);
         },
         fixed("the encoding table would not read")},
        {"root line without a key", sampleStorage,
         [&](const CascLayout& layout) { rewriteConfig(hexKey(layout.rootContentKey), "")(layout); },
         fixed("the build config does not name a root file")},
        {"root table not stored", sampleStorage,
         [&](const CascLayout& layout) {
             rewriteConfig(hexKey(layout.rootContentKey), std::string(32, '7'))(layout);
         },
         fixed("the root table would not read")},
        {"root table in a layout this reader does not know",
         [] {
             return sampleStorage().editRootTable([](std::vector<uint8_t>& t) {
                 // Prepends a 12-byte header whose magic this reader does not recognise; read as a
                 // legacy table it yields no entries, and open refuses a root without entries.
                 const std::vector<uint8_t> header = {'X', 'S', 'F', 'M', 24, 0, 0, 0, 2, 0, 0, 0};
                 t.insert(t.begin(), header.begin(), header.end());
             });
         },
         nullptr, fixed("the root table lists no files in a layout this reader knows")},
        {"manifest root with file counts cut short",
         [] { return sampleStorage().rootLayout(CascRootLayout::ManifestCounts).editRootTable(cutLast(10)); },
         nullptr, fixed("the root table is cut short in block 1 (at byte 12)")},
        {"manifest root of header version 1 cut short",
         [] { return sampleStorage().rootLayout(CascRootLayout::ManifestV1).editRootTable(cutLast(1)); }, nullptr,
         fixed("the root table is cut short in block 1 (at byte 24)")},
        {"manifest root of header version 2 cut short",
         [] { return sampleStorage().rootLayout(CascRootLayout::ManifestV2).editRootTable(cutLast(100)); },
         nullptr, fixed("the root table is cut short in block 1 (at byte 24)")},
        {"manifest root of an unknown header version",
         [] {
             return sampleStorage().rootLayout(CascRootLayout::ManifestV2).editRootTable([](std::vector<uint8_t>& t) {
                 // Byte 8 is the low byte of the header's version word, so the version reads as 7.
                 t[8] = 7;
             });
         },
         nullptr, fixed("the root table has header version 7, which this reader does not know")},
        {"manifest root without blocks",
         [] {
             return sampleStorage().rootLayout(CascRootLayout::ManifestV1).editRootTable([](std::vector<uint8_t>& t) {
                 // Keeping only the 24-byte header gives a table that parses with no entries,
                 // which open refuses as it does an unknown layout.
                 t.resize(24);
             });
         },
         nullptr, fixed("the root table lists no files in a layout this reader knows")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const CascLayout layout = c.build().write(dir.path());
        if (c.mutate) c.mutate(layout);
        CascStorage storage;
        std::string error;
        EXPECT_FALSE(storage.open(dir.path(), &error));
        EXPECT_EQ(error, c.message(layout));
        EXPECT_FALSE(storage.opened);
        // A second open with no error pointer must fail the same way without writing a message.
        CascStorage quiet;
        EXPECT_FALSE(quiet.open(dir.path(), nullptr));
    }
}

TEST(CascStorage, BuildConfigWithCarriageReturnsOpens) {
    TempDir dir;
    const CascLayout layout = sampleStorage().write(dir.path());
    std::string crlf;
    // Every line ending becomes a carriage return and a line feed.
    for (char c : layout.buildConfigText) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeText(layout.buildConfigPath, crlf);
    // Another config folder entry that names only one table is passed over.
    writeText((fs::path(layout.configDir) / "00" / "00" / "0000").string(), "root = 1234\n");
    CascStorage storage;
    std::string error;
    ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
    // A carriage return left on a line's last token would spoil this value; the build name coming
    // back bare shows the reader drops it.
    EXPECT_EQ(storage.buildConfig.at("build-name"), std::vector<std::string>{"varnu-test-build"});
    EXPECT_EQ(storage.readFile("creature/bear/bear.m2", 0), kBear);
}
