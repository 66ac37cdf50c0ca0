#include "assets/pack_installer.h"

#include <atomic>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_format.h"
#include "assets/pack_inspector.h"
#include "assets/pack_saver.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::FileTree;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

using Reports = std::vector<std::pair<uint64_t, uint64_t>>;

struct Installed {
    PackResult result;
    Reports reports;
};

Installed install(const std::string& pack, const std::string& target, bool stopped = false) {
    Installed installed;
    std::atomic<bool> stop{stopped};
    installed.result = installPack(
        pack, target, [&](uint64_t k, uint64_t n) { installed.reports.emplace_back(k, n); }, stop);
    return installed;
}

const char* const kUntrusted =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";

}  // namespace

TEST(PackInstaller, SaveInspectInstallGivesTheSameTree) {
    TempDir dir;
    // A file pack.json at the top of the tree is an asset like any other, not a description.
    FileTree tree = {{"expansions/wotlk/manifest.json", bytesOf("{\"fileCount\": 2}")},
                     {"expansions/wotlk/world/tree.blp", varnu::test::patternBytes(150000, 1)},
                     {"expansions/wotlk/empty.txt", {}},
                     {"upscale_manifest.json", bytesOf("[]")},
                     {"pack.json", bytesOf("{\"name\": \"not the pack\"}")}};
    varnu::test::writeTree(dir / "source", tree);
    std::atomic<bool> stop{false};
    const PackResult saved = savePack(dir / "source", dir / "p.zip", "wotlk-sharper", {}, stop);
    ASSERT_TRUE(saved.ok) << saved.error;

    const PackInfo info = inspectPack(dir / "p.zip");
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(info.name, "wotlk-sharper");
    EXPECT_EQ(info.fileCount, 5u);
    EXPECT_EQ(info.totalBytes, 16u + 150000 + 0 + 2 + 24);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // installing again replaces every file with the same content
        const Installed installed = install(dir / "p.zip", dir / "target");
        EXPECT_TRUE(installed.result.ok) << installed.result.error;
        EXPECT_EQ(installed.result.files, 5u);
        EXPECT_EQ(installed.result.bytes, info.totalBytes);
        EXPECT_GT(installed.result.packedBytes, 0u);
        EXPECT_EQ(installed.reports, (Reports{{6, 6}}));
        EXPECT_EQ(varnu::test::readTree(dir / "target"), tree);
    }
}

TEST(PackInstaller, Zip64PackRoundTrips) {
    TempDir dir;
    FileTree tree;
    for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = varnu::test::patternBytes(3000, uint8_t(i));
    varnu::test::writeTree(dir / "source", tree);
    std::atomic<bool> stop{false};
    // Every member past the first lies beyond a 1000-byte offset limit; seven members pass a count of 3.
    const PackResult saved = savePack(dir / "source", dir / "p.zip", "big", {}, stop, ZipLimits{1000, 3});
    ASSERT_TRUE(saved.ok) << saved.error;
    const PackInfo info = inspectPack(dir / "p.zip");
    EXPECT_EQ(info.name, "big");
    EXPECT_EQ(info.fileCount, 6u);
    EXPECT_EQ(info.totalBytes, 6u * 3000);
    const Installed installed = install(dir / "p.zip", dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    EXPECT_EQ(varnu::test::readTree(dir / "target"), tree);
}

TEST(PackInstaller, RefusedPackLeavesTheTargetUntouched) {
    const char* const refusedNames[] = {"../evil.txt", "/etc/x", "\\temp\\x", "C:/x", "a/./b",
                                        "a/../b",      "Data",   "Data\\x.blp", ""};
    for (const char* refused : refusedNames) {
        SCOPED_TRACE(refused);
        TempDir dir;
        const std::string before = dir.write("target/keep.txt", "kept");
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf(packDescription("x", 3)));
        zip.deflated("Data/first.txt", bytesOf("first"));
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        zip.deflated(refused, bytesOf("evil"));
        const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
        EXPECT_FALSE(installed.result.ok);
        EXPECT_EQ(installed.result.error, kUntrusted + std::string(refused));
        EXPECT_EQ(installed.result.files, 0u);
        EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"keep.txt", bytesOf("kept")}}));
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
}

TEST(PackInstaller, DamagedMemberNeverStandsAtItsPath) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/good.txt", bytesOf("good"));
    zip.deflated("Data/bad.txt", varnu::test::patternBytes(4000, 3)).crc ^= 1;
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_FALSE(installed.result.ok);
    EXPECT_EQ(installed.result.error, "Damaged entry: Data/bad.txt");
    EXPECT_EQ(installed.result.files, 1u);
    EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"good.txt", bytesOf("good")}}));
}

TEST(PackInstaller, DataBeyondThePackIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/first.txt", bytesOf("first"));
    zip.deflated("Data/second.txt", bytesOf("second")).compressedSize = 1u << 30;
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_EQ(installed.result.error, "Truncated: Data/second.txt");
    EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(PackInstaller, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string outside = dir.write("outside.txt", "untouched");
    dir.mkdir("target");
    fs::create_symlink(outside, dir / "target/x.txt");
    ZipBuilder zip;
    zip.deflated("Data/x.txt", bytesOf("installed"));
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    EXPECT_FALSE(fs::is_symlink(dir / "target/x.txt"));
    EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"x.txt", bytesOf("installed")}}));
    EXPECT_EQ(varnu::test::readTree(dir.path()).at("outside.txt"), bytesOf("untouched"));
}

TEST(PackInstaller, InstallsOutsideDataAndKeepsOtherNames) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/", {});
    zip.deflated("Data/pack.json", bytesOf(packDescription("n", 3)));
    zip.deflated("readme.txt", bytesOf("r"));
    zip.deflated("Data/Data/x", bytesOf("x"));
    zip.stored("data/x", bytesOf("lower"));
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    EXPECT_EQ(installed.result.files, 3u);
    EXPECT_EQ(installed.result.bytes, 1u + 1 + 5);
    EXPECT_EQ(varnu::test::readTree(dir / "target"),
              (FileTree{{"readme.txt", bytesOf("r")}, {"Data/x", bytesOf("x")}, {"data/x", bytesOf("lower")}}));
}

TEST(PackInstaller, ProgressCountsEveryEntryAndStopEndsIt) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("pack.json", bytesOf(packDescription("n", 128)));
    zip.deflated("Data/folder/", {});
    for (int i = 0; i < 128; ++i) zip.deflated("Data/f" + std::to_string(i), bytesOf(std::to_string(i)));
    const std::string pack = dir.write("p.zip", zip.bytes());

    const Installed installed = install(pack, dir / "target");
    EXPECT_TRUE(installed.result.ok);
    EXPECT_EQ(installed.result.files, 128u);
    EXPECT_EQ(installed.reports, (Reports{{64, 130}, {128, 130}, {130, 130}}));

    const Installed stopped = install(pack, dir / "stopped", true);
    EXPECT_EQ(stopped.result.error, "Stopped.");
    EXPECT_TRUE(stopped.reports.empty());
    EXPECT_EQ(stopped.result.files, 0u);
}

TEST(PackInstaller, PackWithoutAssetFiles) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("pack.json", bytesOf(packDescription("n", 0)));
    zip.deflated("Data/", {});
    zip.deflated("Data/sub/", {});
    const std::string pack = dir.write("p.zip", zip.bytes());
    const Installed installed = install(pack, dir / "target");
    EXPECT_FALSE(installed.result.ok);
    EXPECT_EQ(installed.result.error, "There were no asset files in that zip.");
    EXPECT_EQ(installed.reports, (Reports{{3, 3}}));
    EXPECT_EQ(inspectPack(pack).error, "There are no asset files in that zip.");
}

TEST(PackInstaller, UnopenableOrUnwritable) {
    TempDir dir;
    dir.mkdir("folder");
    for (const std::string& pack : {dir / "missing.zip", dir / "folder"}) {
        SCOPED_TRACE(pack);
        EXPECT_EQ(install(pack, dir / "target").result.error, "Cannot open that file.");
        EXPECT_EQ(inspectPack(pack).error, "Cannot open that file.");
    }
    EXPECT_EQ(install(dir.write("not.zip", std::string(100, 'z')), dir / "target").result.error, "Not a zip file, or damaged.");

    // The target is a file: the member's folder cannot be made.
    ZipBuilder zip;
    zip.deflated("Data/x.txt", bytesOf("x"));
    const std::string target = dir.write("plain-file", "f");
    EXPECT_EQ(install(dir.write("p.zip", zip.bytes()), target).result.error, "Cannot write " + target + "/x.txt");
}

TEST(PackInspector, NamesCountsAndDamagedDescriptions) {
    TempDir dir;
    struct Case {
        const char* title;
        ZipBuilder zip;
        bool ok;
        std::string error;
        std::string name;
        uint64_t files;
    };
    std::vector<Case> cases;
    cases.push_back({"plain zip", {}, true, "", "", 2});
    cases.back().zip.deflated("a", bytesOf("abc"));
    cases.back().zip.deflated("", {});  // an empty name is an asset member here
    cases.push_back({"quoted value", {}, true, "", "wotlk-sharper", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\"name\": \"wotlk-sharper\"}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"blank before colon", {}, true, "", "", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\"name\" : \"x\"}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"number value", {}, true, "", "file_count", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\n  \"name\": 7,\n  \"file_count\": \"2\"\n}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"Data/pack.json beside pack.json is an asset", {}, true, "", "first", 2});
    cases.back().zip.deflated("pack.json", bytesOf("\"name\":\"first\""));
    cases.back().zip.deflated("Data/pack.json", bytesOf("\"name\":\"second\""));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"Data/pack.json alone describes", {}, true, "", "second", 1});
    cases.back().zip.deflated("Data/pack.json", bytesOf("\"name\":\"second\""));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"damaged description", {}, true, "Damaged entry: pack.json", "", 1});
    cases.back().zip.deflated("pack.json", bytesOf("\"name\":\"n\"")).crc ^= 1;
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        const PackInfo info = inspectPack(dir.write("p.zip", c.zip.bytes()));
        EXPECT_EQ(info.ok, c.ok);
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.fileCount, c.files);
    }

    ZipBuilder emptyName;
    emptyName.deflated("", bytesOf("x"));
    EXPECT_EQ(install(dir.write("e.zip", emptyName.bytes()), dir / "t").result.error, std::string(kUntrusted));
}

TEST(PackInspector, DescriptionClaimingMoreThanADescriptionHoldsIsNotInflated) {
    TempDir dir;
    // A few KiB of zeros deflate to a few bytes: the recorded size is what a hostile pack would
    // blow up to gigabytes.
    std::vector<uint8_t> padded = bytesOf(packDescription("huge", 1));
    padded.resize(kMaxPackDescriptionBytes + 1, ' ');
    ZipBuilder zip;
    zip.deflated("pack.json", padded);
    zip.deflated("Data/x.txt", bytesOf("x"));
    const PackInfo info = inspectPack(dir.write("p.zip", zip.bytes()));
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.fileCount, 1u);

    ZipBuilder small;
    small.deflated("pack.json", bytesOf(packDescription("fits", 1)));
    small.deflated("Data/x.txt", bytesOf("x"));
    EXPECT_EQ(inspectPack(dir.write("q.zip", small.bytes())).name, "fits");
}
