/*
 * Builds a four-archive game installation on disk and records what an extraction of it must
 * produce. Each archive gets its own MpqBuilder and is written under Data in load order. The
 * expected maps are then derived only from the files meant to win. Each winner's normalized,
 * slash-separated path maps to its bytes and its archive key. Names that later archives override,
 * the zero-byte icon and the hostile names are added to archives but kept out of the expected
 * maps; only enumeratedNames lists the icon and the hostile names.
 */
#include "tests/support/mpq_game_folder.h"

#include <filesystem>

#include "storage/path_case.h"
#include "tests/support/mpq_builder.h"

namespace fs = std::filesystem;

namespace varnu::test {

namespace {

// The text's characters as bytes, with no terminating zero.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Model-like content that compresses: a repeating ramp.
std::vector<uint8_t> ramp(size_t size, uint8_t step) {
    std::vector<uint8_t> bytes(size);
    // Values stay below 251, so the pattern repeats; with step 7, byte 36 is (36 * 7) % 251 = 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * step) % 251);
    return bytes;
}

// One file that the extraction writes: its name in the archive that wins it, and its content.
struct Written {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The output path keeps whatever spelling normalizeArchivePath gives and only turns its
// backslashes into slashes.
std::string relativeOf(const std::string& name) {
    std::string relative = normalizeArchivePath(name);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return relative;
}

}  // namespace

MpqGameFolder writeWotlkGameFolder(const std::string& root) {
    MpqGameFolder folder;
    folder.root = root;
    folder.dataDir = (fs::path(root) / "Data").string();
    // Joins an archive's relative path under Data; "enUS/..." names put the locale archives in a
    // subfolder.
    const auto at = [&folder](const std::string& relative) { return (fs::path(folder.dataDir) / relative).string(); };

    const std::vector<Written> base = {
        {"Creature\\Rabbit\\Rabbit.M2", ramp(3000, 7)},
        {"Creature\\Rabbit\\Rabbit00.skin", ramp(500, 3)},
        {"Textures\\Minimap\\md5translate.trs", bytesOf("dir: World\\Maps\\Azeroth\nmap32_48.blp\tabc.blp\n")},
    };
    const std::vector<Written> locale = {
        {"DBFilesClient\\Map.dbc", bytesOf("WDBC map table")},
        {"DBFilesClient\\Achievement.dbc", bytesOf("WDBC achievement table")},
        {"DBFilesClient\\Spell.dbc.bak", bytesOf("a backup of a spell table")},
        {"Interface\\Credits.dbc", bytesOf("not a data table")},
    };
    // Spelled in lower case with slashes against the base's "World\Maps\..." key added below; its
    // expected path and key come from this spelling.
    const Written patchedTerrain = {"world/maps/azeroth/azeroth_32_48.adt", bytesOf("patched terrain tile")};
    const Written patchedSpell = {"DBFilesClient\\Spell.dbc", bytesOf("WDBC patched spell table")};
    const std::string icon = "Interface\\Icons\\INV_Misc_QuestionMark.BLP";
    folder.hostileNames = {"..\\..\\..\\Escaped.txt", "Interface\\..\\..\\..\\..\\Climbed.txt",
                           "\\tmp\\varnu-hostile-rooted.txt"};
    // Skipped because patch.mpq adds a zero-byte copy of this name above the old icon in
    // common.mpq.
    folder.skippedNames = {icon};

    MpqBuilder common;
    for (const Written& file : base) common.add(file.name, file.bytes);
    // Neither this tile nor the old icon is in `base`, so neither enters the expected maps.
    common.add("World\\Maps\\Azeroth\\Azeroth_32_48.adt", std::string("base terrain tile"));
    common.add(icon, std::string("the old icon"));
    folder.archives.push_back(common.write(at("common.mpq")));

    MpqBuilder localeArchive;
    for (const Written& file : locale) localeArchive.add(file.name, file.bytes);
    // Outranked by the same name in patch-enUS.MPQ, so only the patched table is expected.
    localeArchive.add("DBFilesClient\\Spell.dbc", std::string("WDBC spell table"));
    folder.archives.push_back(localeArchive.write(at("enUS/locale-enUS.MPQ")));

    folder.archives.push_back(
        MpqBuilder().add(patchedTerrain.name, patchedTerrain.bytes).addEmpty(icon).write(at("patch.mpq")));

    MpqBuilder localePatch;
    localePatch.add(patchedSpell.name, patchedSpell.bytes);
    // Each hostile name carries content, yet none of them is added to the expected maps.
    for (const std::string& name : folder.hostileNames) localePatch.add(name, std::string("must stay inside"));
    folder.archives.push_back(localePatch.write(at("enUS/patch-enUS.MPQ")));

    // The winning set: base and locale files plus both patched copies.
    std::vector<Written> written = base;
    written.insert(written.end(), locale.begin(), locale.end());
    written.push_back(patchedTerrain);
    written.push_back(patchedSpell);
    for (const Written& file : written) {
        folder.expectedFiles[relativeOf(file.name)] = file.bytes;
        folder.expectedKeys[relativeOf(file.name)] = normalizeArchivePath(file.name);
        folder.enumeratedNames.push_back(file.name);
    }
    // The icon and the hostile names are enumerated but never written.
    folder.enumeratedNames.push_back(icon);
    for (const std::string& name : folder.hostileNames) folder.enumeratedNames.push_back(name);
    return folder;
}

}  // namespace varnu::test
