// Seeds of the pack reader: packs as the writer makes them, classic and ZIP64, members with data
// descriptors as other tools write them, and a few typical damages and hostile layouts made with
// the test kit's ZIP builder.

#include <sstream>
#include <string>
#include <vector>

#include "assets/pack_format.h"
#include "assets/zip_writer.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/zip_builder.h"

namespace {

using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;
using varnu::test::bytesOf;

SeedBytes writerPack(const varnu::assets::ZipLimits& limits) {
    std::ostringstream out(std::ios::binary);
    std::vector<varnu::assets::ZipCentralRecord> records;
    varnu::assets::PackResult totals;
    varnu::assets::ZipWriter writer{&out, &records, &totals, limits};
    writer.add("pack.json", bytesOf(varnu::assets::packDescription("wotlk-sharper", 3)));
    writer.add("Data/expansions/wotlk/manifest.json", bytesOf("{\"fileCount\": 2}"));
    writer.add("Data/expansions/wotlk/world/tree.blp", varnu::test::patternBytes(600, 1));
    writer.add("Data/empty", {});
    writer.writeDirectory();
    const std::string text = out.str();
    return SeedBytes(text.begin(), text.end());
}

Seeds zipSeeds() {
    varnu::test::ZipBuilder stored;
    stored.stored("Data/stored.txt", bytesOf("stored member"));
    stored.deflated("Data/", {});
    stored.comment = bytesOf("a comment");

    varnu::test::ZipBuilder damaged;
    damaged.deflated("Data/pack.json", bytesOf("{\"name\": \"x\"}")).crc ^= 1;
    damaged.deflated("../evil", bytesOf("evil"));
    damaged.deflated("Data/short", varnu::test::patternBytes(300, 2)).compressedSize -= 100;

    // Layouts the directory reader refuses whole: records sharing one member's data, and a local
    // header that names another file; beside them a UTF-8 name with its flag set.
    varnu::test::ZipBuilder shared;
    shared.deflated("Data/a", varnu::test::patternBytes(200, 3));
    shared.deflated("Data/a", varnu::test::patternBytes(200, 3)).headerOf = 0;
    shared.deflated("Data/b\xc3\xa4r", bytesOf("utf-8")).flags = 0x0800;

    varnu::test::ZipBuilder renamed;
    renamed.deflated("Data/a", bytesOf("a"));
    renamed.stored("Data/b", bytesOf("b")).localName = "Data/c";

    // Members whose sizes follow their data in descriptors, as zip writes into a pipe: signed with
    // 4-byte sizes, and under a ZIP64 local header with 8-byte ones.
    varnu::test::ZipBuilder described;
    varnu::test::ZipBuilder::Member& narrow = described.deflated("Data/narrow", varnu::test::patternBytes(400, 4));
    narrow.flags = 0x0008;
    narrow.localCrc = narrow.localCompressedSize = 0;
    narrow.descriptor = varnu::test::dataDescriptor(narrow, true, false);
    varnu::test::ZipBuilder::Member& wide = described.stored("Data/wide", bytesOf("stored, sizes after"));
    wide.flags = 0x0008;
    wide.localCrc = 0;
    wide.localSize = wide.localCompressedSize = 0xFFFFFFFF;
    wide.localExtra = varnu::test::zip64Extra({0, 0});
    wide.descriptor = varnu::test::dataDescriptor(wide, true, true);

    // What a reader could take two ways: a local header of another size (checked only once every
    // record passed, so apart), a name holding a NUL or an empty part, an encrypted member, a
    // member on another disk.
    varnu::test::ZipBuilder disagreeing;
    disagreeing.deflated("Data/a", bytesOf("a"));
    disagreeing.deflated("Data/local", bytesOf("local header")).localSize = 3;
    varnu::test::ZipBuilder twoWays;
    twoWays.deflated(std::string("Data/trunc\0.txt", 15), bytesOf("nul"));
    twoWays.deflated("Data//var/tmp/x.txt", bytesOf("empty part"));
    twoWays.stored("Data/secret", bytesOf("encrypted")).flags = 0x0001;
    twoWays.deflated("Data/elsewhere", bytesOf("disk")).disk = 1;

    // End records some readers take for another directory than others: a second directory between
    // the one named and the end record, a ZIP64 locator naming a record away from it, a classic
    // end record whose plain fields name another directory than the ZIP64 record; beside them
    // Unicode Path fields, one naming its header's file and one another.
    const auto twoMembers = [] {
        varnu::test::ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a"));
        zip.deflated("Data/b.txt", bytesOf("b"));
        return zip;
    };
    varnu::test::ZipBuilder twoDirectories = twoMembers();
    twoDirectories.totalRecords = 1;
    twoDirectories.directorySize = static_cast<uint32_t>(twoDirectories.centralRecord(0).size());
    varnu::test::ZipBuilder locatorAway = twoMembers();
    locatorAway.zip64.emplace();
    const uint64_t planted = locatorAway.realDirectoryOffset();
    locatorAway.beforeDirectory = locatorAway.centralRecord(0);
    const std::vector<uint8_t> away =
        varnu::test::zip64EndRecord(1, locatorAway.beforeDirectory.size(), planted);
    locatorAway.zip64->recordOffset = planted + locatorAway.beforeDirectory.size();
    locatorAway.beforeDirectory.insert(locatorAway.beforeDirectory.end(), away.begin(), away.end());
    varnu::test::ZipBuilder classicDisagrees = twoMembers();
    classicDisagrees.zip64.emplace();
    classicDisagrees.zip64->total = 1;
    classicDisagrees.zip64->size = classicDisagrees.centralRecord(1).size();
    classicDisagrees.zip64->offset = classicDisagrees.realDirectoryOffset() + classicDisagrees.centralRecord(0).size();
    classicDisagrees.directoryOffset = 0xFFFFFFFFu;
    varnu::test::ZipBuilder unicodePaths;
    unicodePaths.deflated("Data/same.txt", bytesOf("same")).localExtra =
        varnu::test::unicodePathExtra("Data/same.txt", "Data/same.txt");
    unicodePaths.deflated("Data/a.txt", bytesOf("a")).centralExtra =
        varnu::test::unicodePathExtra("Data/a.txt", "keep.txt");

    return {
        {"classic", writerPack({})},
        {"zip64", writerPack(varnu::assets::ZipLimits{64, 2})},
        {"stored-and-folder", stored.bytes()},
        {"damaged", damaged.bytes()},
        {"shared-data", shared.bytes()},
        {"renamed-local", renamed.bytes()},
        {"data-descriptors", described.bytes()},
        {"local-disagrees", disagreeing.bytes()},
        {"two-ways", twoWays.bytes()},
        {"two-directories", twoDirectories.bytes()},
        {"zip64-locator-away", locatorAway.bytes()},
        {"zip64-classic-disagrees", classicDisagrees.bytes()},
        {"unicode-paths", unicodePaths.bytes()},
    };
}

const varnu::fuzz::SeedRegistration kZipSeeds("zip", zipSeeds);

}  // namespace
