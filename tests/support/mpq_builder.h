#pragma once

// Writes real MPQ archives through StormLib, for game folders in tests:
//
//   MpqBuilder().add("World\\x.m2", bytes).addEmpty("Interface\\blank.txt").write(dir / "Data/common.mpq");
//
// Names are stored exactly as given: the game separates folders with "\", and StormLib does not
// take "/" for it, so a name written with "/" stays a different name. Any byte string is a name:
// hostile names such as "..\\..\\evil.txt", control characters and bytes that are not UTF-8 are
// stored unchanged, for tests of code that must refuse them (only a line break or ";" cannot be
// listed, as the (listfile) separates names with them). Every archive has an "(attributes)" with
// each file's CRC-32; mpq_edit.h damages archives further (sizes that lie, damaged data).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/mpq_patch.h"

namespace varnu::test {

enum class MpqCompression {
    None,        // stored as is
    Zlib,        // compressed with zlib (one of the methods the game's archives use)
    Bzip2,       // bzip2
    Pkware,      // PKWARE DCL, as a compression method
    Lzma,        // LZMA, on its own
    SparseZlib,  // sparse, then zlib
    Implode,     // the oldest form: the whole file imploded with PKWARE DCL
    AdpcmHuffman,  // mono IMA ADPCM, then Huffman, as the game's sounds; lossy: reads back changed
};

/// How a file's data is laid out in the archive.
enum class MpqLayout {
    Sectors,         // in 4 KiB sectors, as the game's files are
    SectorsWithCrc,  // with a CRC per sector after them
    SingleUnit,      // in one piece
    Encrypted,       // in sectors, encrypted with a key made from the name and position
};

class MpqBuilder {
public:
    /// Adds a file. A later file whose name differs only in letter case replaces the earlier one,
    /// as the archive's name hash does not tell them apart.
    MpqBuilder& add(const std::string& name, const std::vector<uint8_t>& bytes,
                    MpqCompression compression = MpqCompression::Zlib, MpqLayout layout = MpqLayout::Sectors);
    MpqBuilder& add(const std::string& name, const std::string& text,
                    MpqCompression compression = MpqCompression::Zlib, MpqLayout layout = MpqLayout::Sectors);
    /// Adds an incremental update of the file `name`, as an update archive holds it (with its
    /// prefix, "base\..."): a member flagged MPQ_FILE_PATCH_FILE whose data is the patch from
    /// `before` to `after`, packed with zlib in sectors or, with MpqLayout::SingleUnit, in one
    /// piece; the block table states the size of `after`. Format versions 1 and 2 only: the
    /// block table is finished after StormLib wrote it.
    MpqBuilder& addUpdate(const std::string& name, const std::vector<uint8_t>& before,
                          const std::vector<uint8_t>& after, MpqPatchKind kind = MpqPatchKind::Copy,
                          MpqLayout layout = MpqLayout::Sectors);
    /// addUpdate with a patch made by the caller (mpqPatch, maybe changed) and the size the block
    /// table states.
    MpqBuilder& addRawUpdate(const std::string& name, const std::vector<uint8_t>& patch, uint32_t statedSize,
                             MpqLayout layout = MpqLayout::Sectors);
    /// Adds "<prefix>\(patch_metadata)", the member that marks an update archive's prefix.
    MpqBuilder& addPatchMetadata(const std::string& prefix);
    /// Adds a zero-byte file.
    MpqBuilder& addEmpty(const std::string& name);
    /// Leaves out the "(listfile)": the files can still be opened by name, but a listing of the
    /// archive does not find them. The "(attributes)" file is always written.
    MpqBuilder& withoutListfile();
    /// Writes the "(listfile)" in one piece, packed with zlib, where StormLib writes it in sectors.
    MpqBuilder& listfileInOnePiece();
    /// Writes the "(listfile)" in one piece, stored as it is, not packed.
    MpqBuilder& listfilePlain();
    /// Lays the archive out with its hash and block tables right after its header, as some archive
    /// tools do, and the data of "(listfile)" and "(attributes)" before the other files', theirs
    /// in the order added: an archive cut short then loses its last files whole while its tables
    /// and names stay. Format version 1 only, and no file MpqLayout::Encrypted (its key depends
    /// on where its data lies).
    MpqBuilder& tablesFirst();
    /// Writes an "(attributes)" with records for the first `records` files only (in the order
    /// added), where StormLib writes one for every block, (listfile) and (attributes) included.
    MpqBuilder& attributeRecords(uint32_t records);
    /// Puts `bytes` before the archive, as a Warcraft III map's header block or a user-data block
    /// stands before it. The archive's own offsets count from its header, so it stays whole when
    /// their length is a multiple of 512, where readers look for the header.
    MpqBuilder& leadingBlock(const std::vector<uint8_t>& bytes);
    /// Writes the header of format version 1 (the default, 32 bytes) to 4 (208 bytes, with the
    /// HET and BET tables of later clients).
    MpqBuilder& formatVersion(int version);

    /// Writes the archive at `path`, creating its parent folders and replacing a file already
    /// there; returns `path`. Throws std::runtime_error when StormLib refuses a step.
    std::string write(const std::string& path) const;

private:
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
        MpqCompression compression;
        MpqLayout layout;
        bool update = false;      // `bytes` is the stored data of an incremental update
        uint32_t statedSize = 0;  // of an update: the size its block states
    };
    std::vector<File> files_;
    enum class ListfileForm { Sectors, InOnePiece, Plain };
    bool listfile_ = true;
    ListfileForm listfileForm_ = ListfileForm::Sectors;
    bool tablesFirst_ = false;
    int formatVersion_ = 1;
    std::optional<uint32_t> attributeRecords_;
    std::vector<uint8_t> leadingBlock_;
};

/// `size` bytes that begin with `start` and hold `fill` after it: data of another kind to put
/// before an archive with MpqBuilder::leadingBlock ("HM3W" begins a Warcraft III map's block).
std::vector<uint8_t> leadingBytes(size_t size, const std::string& start, uint8_t fill = 0);

/// A user-data block ("MPQ\x1B") of 512 bytes whose header offset is `headerOffset`, counted from
/// the block: 512 points at an archive right behind it.
std::vector<uint8_t> mpqUserDataBlock(uint32_t headerOffset);

}  // namespace varnu::test
