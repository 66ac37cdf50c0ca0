// Seeds of the archive read path: archives of every compression and layout the kit can write, of
// every header version (one of them with its hash table zeroed), without a listfile, with hostile
// names, behind a leading block, with a short "(attributes)", with sizes that lie (members and a
// "(listfile)" in one piece, packed or not, among them), with its tables first and cut short, and
// update archives whose incremental updates are of the earlier copy the target puts beneath them,
// one with a control record that steps outside it and one StormLib does not take.

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/file_bytes.h"
#include "tests/fuzz/earlier_copy.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/temp_dir.h"

namespace {

using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::MpqPatchKind;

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
    // Members in one piece, and a "(listfile)" in one piece, that claim far more than they hold.
    for (const auto& [name, method] :
         {std::pair{"claims-zlib", MpqCompression::Zlib}, std::pair{"claims-bzip2", MpqCompression::Bzip2}}) {
        const std::string path = dir / (std::string(name) + ".mpq");
        seeds[name] = varnu::readFileBytes(varnu::test::writeArchiveOfClaims(path, 3, 256u << 20, method));
    }
    const std::string listfileClaims =
        MpqBuilder().listfileInOnePiece().add("World\\A.txt", content(20)).write(dir / "listfile-claims.mpq");
    varnu::test::claimFileSize(listfileClaims, "(listfile)", 200u << 20);
    seeds["listfile-claims"] = varnu::readFileBytes(listfileClaims);
    const std::string plainClaims =
        MpqBuilder().listfilePlain().add("World\\A.txt", content(21)).write(dir / "listfile-plain-claims.mpq");
    varnu::test::claimFileSize(plainClaims, "(listfile)", 200u << 20);
    seeds["listfile-plain-claims"] = varnu::readFileBytes(plainClaims);
    // Tables first, cut where a member's data begin: the members after it are lost.
    const std::string cut = MpqBuilder()
                                .tablesFirst()
                                .add("World\\A.txt", content(22))
                                .add("World\\B.txt", content(23))
                                .add("World\\C.txt", content(24))
                                .write(dir / "tables-first-cut.mpq");
    std::filesystem::resize_file(cut, varnu::test::mpqBlockOf(cut, "World\\B.txt").offset);
    seeds["tables-first-cut"] = varnu::readFileBytes(cut);

    // An update archive: updates of each transform and layout, a whole file under the prefix. The
    // updates are of the earlier copy the fuzz target puts beneath them, so that they apply.
    const std::vector<uint8_t> before = varnu::fuzz::earlierCopy();
    std::vector<uint8_t> edited = before;
    for (size_t i = 0; i < edited.size(); i += 40) edited[i] = '#';
    take("updates", MpqBuilder()
                        .addPatchMetadata("base")
                        .addUpdate("base\\World\\Copy.txt", before, bytesOf(content(16)))
                        .addUpdate("base\\World\\Diff.txt", before, edited, MpqPatchKind::Bsd0)
                        .addUpdate("base\\World\\Plain.txt", before, bytesOf(content(18)), MpqPatchKind::Bsd0Unpacked)
                        .addUpdate("base\\World\\Single.txt", before, bytesOf("short"), MpqPatchKind::Copy,
                                   MpqLayout::SingleUnit)
                        .add("base\\World\\Whole.txt", content(17)));
    // And one whose control record moves the old position before the start of the file.
    take("update-moving-back", MpqBuilder().addPatchMetadata("base").addRawUpdate(
                                   "base\\World\\Back.txt", varnu::test::mpqPatchMovingBack(before, 4096), 4096));
    // And one whose update states 2 GiB, which StormLib does not take: lost, never passed over.
    const std::string lostUpdate = MpqBuilder()
                                       .addPatchMetadata("base")
                                       .addUpdate("base\\World\\Lost.txt", before, edited, MpqPatchKind::Bsd0)
                                       .write(dir / "update-lost.mpq");
    varnu::test::claimFileSize(lostUpdate, "base\\World\\Lost.txt", 0x80000000);
    seeds["update-lost"] = varnu::readFileBytes(lostUpdate);
    return seeds;
}

const varnu::fuzz::SeedRegistration kMpqSeeds("mpq", mpqSeeds);

}  // namespace
