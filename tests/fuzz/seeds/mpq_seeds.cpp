// Seeds of the archive read path: archives of every compression and layout the kit can write, of
// every header version (one of them with its hash table zeroed), without a listfile, with hostile
// names, behind a leading block, with a short "(attributes)", with sizes that lie, and an update
// archive's incremental updates.

#include <iterator>
#include <string>
#include <vector>

#include "core/file_bytes.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

namespace {

using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Two sectors of text-like content, so that every method has something to compress.
std::string content(int seed) {
    std::string text;
    while (text.size() < 6000) text += "word" + std::to_string(seed * 7 + static_cast<int>(text.size()) % 13) + " ";
    return text;
}

Seeds mpqSeeds() {
    const varnu::test::TempDir dir;
    Seeds seeds;
    const auto take = [&](const std::string& name, const MpqBuilder& builder) {
        seeds[name] = varnu::readFileBytes(builder.write(dir / (name + ".mpq")));
    };

    // LZMA goes into a version 2 archive: a version 1 archive is read with StormLib's older
    // decompression, which asserts that no sector is LZMA (the seed would abort before fuzzing).
    MpqBuilder compressions;
    compressions.formatVersion(2);
    const MpqCompression methods[] = {MpqCompression::None,   MpqCompression::Zlib,       MpqCompression::Bzip2,
                                      MpqCompression::Pkware, MpqCompression::Lzma,       MpqCompression::SparseZlib,
                                      MpqCompression::Implode, MpqCompression::AdpcmHuffman};
    for (size_t i = 0; i < std::size(methods); ++i) {
        compressions.add("Method\\" + std::to_string(i) + ".txt", content(static_cast<int>(i)), methods[i]);
    }
    take("compressions", compressions);
    take("compressions-v1", MpqBuilder()
                                .add("Zlib.txt", content(11))
                                .add("Bzip2.txt", content(12), MpqCompression::Bzip2)
                                .add("Pkware.txt", content(13), MpqCompression::Pkware)
                                .add("Implode.txt", content(14), MpqCompression::Implode));

    take("layouts", MpqBuilder()
                        .add("Crc.txt", content(1), MpqCompression::Zlib, MpqLayout::SectorsWithCrc)
                        .add("Single.txt", content(2), MpqCompression::Zlib, MpqLayout::SingleUnit)
                        .add("Secret.txt", content(3), MpqCompression::Zlib, MpqLayout::Encrypted)
                        .add("Stored.txt", content(4), MpqCompression::None, MpqLayout::Encrypted)
                        .addEmpty("Empty.txt"));
    for (int version = 2; version <= 4; ++version) {
        take("version-" + std::to_string(version),
             MpqBuilder().formatVersion(version).add("World\\A.txt", content(5)).add("World\\B.txt", std::string("b")));
    }
    // Files found through the HET table, while the classic hash table, zeroed, lists none of them.
    const std::string het = MpqBuilder()
                                .formatVersion(4)
                                .add("World\\A.txt", content(20))
                                .add("World\\B.txt", content(21))
                                .write(dir / "het.mpq");
    varnu::test::zeroHashTable(het);
    seeds["het-hash-zeroed"] = varnu::readFileBytes(het);
    take("no-listfile", MpqBuilder().add("Hidden\\A.txt", content(6)).add("Hidden\\B.txt", content(7)).withoutListfile());
    take("names", MpqBuilder()
                      .add("..\\..\\escape.txt", std::string("out"))
                      .add("Esc\x1b[2J.txt", std::string("esc"))
                      .add("Latin\xE9.txt", std::string("latin"))
                      .add("manifest.json", std::string("{}"))
                      .add("A", std::string("file"))
                      .add("a\\b.txt", std::string("folder")));

    // Headers behind a leading block: a map's header block, and user data pointing past itself.
    take("map-block", MpqBuilder().leadingBlock(varnu::test::leadingBytes(512, "HM3W")).add("World\\A.txt", content(15)));
    take("user-data",
         MpqBuilder().formatVersion(3).leadingBlock(varnu::test::mpqUserDataBlock(512)).add("World\\A.txt", content(16)));
    take("short-attributes",
         MpqBuilder().add("A.txt", content(17)).add("B.txt", content(18)).add("C.txt", content(19)).attributeRecords(1));

    const std::string lies = MpqBuilder()
                                 .add("Larger.txt", content(8), MpqCompression::None)
                                 .add("Huge.bin", content(9))
                                 .add("Shrunk.bin", content(10))
                                 .write(dir / "lies.mpq");
    varnu::test::claimFileSize(lies, "Larger.txt", 7000);
    varnu::test::claimFileSize(lies, "Huge.bin", 0x7FFFFFFF);
    varnu::test::claimFileSize(lies, "Shrunk.bin", 100);
    seeds["lying-sizes"] = varnu::readFileBytes(lies);

    // An update archive: updates of each transform and layout, a whole file under the prefix.
    const std::string before = content(15);
    take("updates", MpqBuilder()
                        .addPatchMetadata("base")
                        .addUpdate("base\\World\\Copy.txt", bytesOf(before), bytesOf(content(16)))
                        .addUpdate("base\\World\\Diff.txt", bytesOf(before), bytesOf(before + "!"),
                                   varnu::test::MpqPatchKind::Bsd0)
                        .addUpdate("base\\World\\Single.txt", bytesOf(before), bytesOf("short"),
                                   varnu::test::MpqPatchKind::Copy, MpqLayout::SingleUnit)
                        .add("base\\World\\Whole.txt", content(17)));
    return seeds;
}

const varnu::fuzz::SeedRegistration kMpqSeeds("mpq", mpqSeeds);

}  // namespace
