/*
 * Tests installPack and inspectPack against zips that ZipBuilder assembles byte by byte, including
 * damaged, hostile and ambiguous ones, installed into targets a TempDir lays out. Most tests
 * follow the same pattern: snapshot the target, build a pack, install it, then compare the
 * returned error, counts and progress reports with exact strings and numbers, and compare the
 * target with its snapshot. Refusals are expected to leave the target exactly as it was, and
 * inspection and install are expected to give the same error text, with control bytes in names
 * shown as \xNN. Tests that kill, time out or switch user run in child processes, and InstallSeams
 * replaces the free-space query.
 */
#include "assets/pack_installer.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/pack_format.h"
#include "assets/pack_inspector.h"
#include "assets/pack_saver.h"
#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::FileTree;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

using Reports = std::vector<std::pair<uint64_t, uint64_t>>;

// Holds an install's result together with every (done, total) progress report it made, in the
// order they came.
struct Installed {
    PackResult result;
    Reports reports;
};

// Wraps installPack with a stop flag that starts at `stopped` and a callback that appends each
// report. The flag lives in this frame, so it outlives the call that reads it. Passing stopped =
// true checks a stop that is already set before any work begins.
Installed install(const std::string& pack, const std::string& target, bool stopped = false) {
    Installed installed;
    std::atomic<bool> stop{stopped};
    installed.result = installPack(
        pack, target, [&](uint64_t k, uint64_t n) { installed.reports.emplace_back(k, n); }, stop);
    return installed;
}

// Tests append the offending member name to this prefix, for example kUntrusted + "../evil.txt".
// The empty name gives the bare prefix.
const char* const kUntrusted =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";
// Followed by the path on the target side where the file and the folder would meet, not by the
// member's name.
const char* const kClash = "A file and a folder would have the same name, so nothing was installed: ";

}  // namespace

// Saves a folder with savePack, inspects the result, and installs it twice. The tree read back
// must equal the written one, byte for byte, each time.
TEST(PackInstaller, SaveInspectInstallGivesTheSameTree) {
    TempDir dir;
    // A file pack.json at the top of the tree is an asset like any other, not a description.
    FileTree tree = {{"expansions/wotlk/manifest.json", bytesOf("{\"fileCount\": 2}")},
                     {"expansions/wotlk/world/tree.blp", varnu::test::patternBytes(150000, 1)},
                     {"expansions/wotlk/empty.txt", {}},
                     {"upscale_manifest.json", bytesOf("[]")},
                     {"pack.json", bytesOf("{\"name\": \"not the pack\"}")}};
    // The tree mixes a nested large file, an empty file and a top-level pack.json. This shows that
    // empty files and a file named like the description survive the round trip.
    varnu::test::writeTree(dir / "source", tree);
    std::atomic<bool> stop{false};
    // The name passed here is the one inspectPack must report, not the name inside the tree's own
    // pack.json.
    const PackResult saved = savePack(dir / "source", dir / "p.zip", "wotlk-sharper", {}, stop);
    ASSERT_TRUE(saved.ok) << saved.error;

    const PackInfo info = inspectPack(dir / "p.zip");
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(info.name, "wotlk-sharper");
    // Five counts every file in the tree, the top-level pack.json included.
    EXPECT_EQ(info.fileCount, 5u);
    // The byte lengths of the five files: {"fileCount": 2} is 16, the pattern is 150000, empty.txt
    // is 0, [] is 2, and {"name": "not the pack"} is 24.
    EXPECT_EQ(info.totalBytes, 16u + 150000 + 0 + 2 + 24);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // installing again replaces every file with the same content
        const Installed installed = install(dir / "p.zip", dir / "target");
        EXPECT_TRUE(installed.result.ok) << installed.result.error;
        EXPECT_EQ(installed.result.files, 5u);
        // The bytes installed must equal the uncompressed total that inspection reported.
        // packedBytes only has to be nonzero.
        EXPECT_EQ(installed.result.bytes, info.totalBytes);
        EXPECT_GT(installed.result.packedBytes, 0u);
        // Six entries in all, one more than the five files. Since that is fewer than 64, the only
        // report is the final one.
        EXPECT_EQ(installed.reports, (Reports{{6, 6}}));
        EXPECT_EQ(varnu::test::readTree(dir / "target"), tree);
    }
}

// Forces zip64 records on a small pack by passing tiny limits to savePack, then checks that
// inspection and install read them.
TEST(PackInstaller, Zip64PackRoundTrips) {
    TempDir dir;
    FileTree tree;
    // Six 3000-byte files, each with a different pattern seed, so a mixed-up member shows as a
    // content mismatch.
    for (int i = 0; i < 6; ++i) tree["f" + std::to_string(i)] = varnu::test::patternBytes(3000, uint8_t(i));
    varnu::test::writeTree(dir / "source", tree);
    std::atomic<bool> stop{false};
    // Every member past the first lies beyond a 1000-byte offset limit; seven members pass a count of 3.
    const PackResult saved = savePack(dir / "source", dir / "p.zip", "big", {}, stop, ZipLimits{1000, 3});
    ASSERT_TRUE(saved.ok) << saved.error;
    const PackInfo info = inspectPack(dir / "p.zip");
    EXPECT_EQ(info.name, "big");
    EXPECT_EQ(info.fileCount, 6u);
    // 6 × 3000 = 18000 uncompressed bytes.
    EXPECT_EQ(info.totalBytes, 6u * 3000);
    const Installed installed = install(dir / "p.zip", dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    EXPECT_EQ(varnu::test::readTree(dir / "target"), tree);
}

// Each name that leaves the target or is malformed must refuse the whole pack, even though valid
// members come before it.
TEST(PackInstaller, RefusedPackLeavesTheTargetUntouched) {
    // The names cover parent steps, absolute and drive paths, backslashes, dot segments, a bare
    // Data, the empty name and a doubled slash that would read as an absolute path after Data/.
    const char* const refusedNames[] = {"../evil.txt", "/etc/x", "\\temp\\x", "C:/x", "a/./b",
                                        "a/../b",      "Data",   "Data\\x.blp", "",
                                        "Data//var/tmp/x.txt"};
    for (const char* refused : refusedNames) {
        SCOPED_TRACE(refused);
        TempDir dir;
        const std::string before = dir.write("target/keep.txt", "kept");
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf(packDescription("x", 3)));
        zip.deflated("Data/first.txt", bytesOf("first"));
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        // The refused member comes after two valid ones, one of which would replace keep.txt. A
        // pass therefore shows that names are checked before anything is written.
        zip.deflated(refused, bytesOf("evil"));
        const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
        EXPECT_FALSE(installed.result.ok);
        EXPECT_EQ(installed.result.error, kUntrusted + std::string(refused));
        EXPECT_EQ(installed.result.files, 0u);
        // keep.txt still reads "kept", although Data/keep.txt in the pack would have replaced it.
        EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"keep.txt", bytesOf("kept")}}));
        // "../evil.txt" would land beside the target, in dir itself, so that location is checked
        // too.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
}

// Covers failures found only while reading the data or while checking the pack against the target.
// None of them may leave a trace in the target.
TEST(PackInstaller, AnyFailureBeforeTheMovesLeavesTheTargetAsItWas) {
    // Every pack starts with a member that would replace keep.txt; what follows stops the install.
    struct Case {
        const char* title;
        std::function<void(ZipBuilder&)> rest;
        std::string error;  // "<target>" stands for the target folder
    };
    // 5000 patterned bytes give the deflated members a real compressed payload to corrupt.
    const std::vector<uint8_t> data = varnu::test::patternBytes(5000, 3);
    const Case cases[] = {
        {"bad CRC in the last member", [&](ZipBuilder& z) { z.deflated("Data/last.bin", data).crc ^= 1; },
         "Damaged entry: Data/last.bin"},
        {"bad CRC, control characters in the name",
         [&](ZipBuilder& z) { z.deflated("Data/\x1b[31m\r\n\xff.bin", data).crc ^= 1; },
         "Damaged entry: Data/\\x1b[31m\\x0d\\x0a\\xff.bin"},
        {"last member does not inflate",
         [&](ZipBuilder& z) {
             // The payload is overwritten with 0xFF bytes while the recorded CRC and sizes still
             // describe the original data, so only inflation can fail.
             ZipBuilder::Member& m = z.deflated("Data/last.bin", data);
             std::fill(m.payload.begin(), m.payload.end(), 0xFF);
         },
         "Could not decompress: Data/last.bin"},
        {"last member shorter than recorded", [&](ZipBuilder& z) { z.deflated("Data/last.bin", data).size += 1; },
         "Could not decompress: Data/last.bin"},
        {"last member longer than recorded", [&](ZipBuilder& z) { z.deflated("Data/last.bin", data).size -= 1; },
         "Could not decompress: Data/last.bin"},
        {"data running into the directory",
         [&](ZipBuilder& z) {
             // Both sizes of a stored member grow by 10, so its recorded data span reaches past
             // its real data into the central directory.
             ZipBuilder::Member& m = z.stored("Data/last.bin", data);
             m.compressedSize += 10;
             m.size += 10;
         },
         "A member's data runs into the zip's directory, and the zip was not trusted: Data/last.bin"},
        {"records sharing data",
         [&](ZipBuilder& z) {
             // Counting pack.json, keep.txt and new/file.txt as members 0 to 2, this Data/big.bin
             // is member 3. The next line points the second record's header at it, so two records
             // share one member's data.
             z.deflated("Data/big.bin", data);
             z.deflated("Data/big.bin", data).headerOf = 3;
         },
         "Members of the zip share their data, and the zip was not trusted: Data/big.bin"},
        {"local header naming another file", [&](ZipBuilder& z) { z.deflated("Data/a", data).localName = "Data/b"; },
         "A member's own header names another file, and the zip was not trusted: Data/a"},
        {"last member of an unknown method", [&](ZipBuilder& z) { z.deflated("Data/last.bin", data).method = 14; },
         "Unsupported compression in: Data/last.bin"},
        {"file and folder of one name in the pack",
         [&](ZipBuilder& z) {
             // Data/sub cannot be both the file here and the folder that the next member needs.
             z.deflated("Data/sub", bytesOf("a file"));
             z.deflated("Data/sub/x", bytesOf("below it"));
         },
         "A file and a folder would have the same name, so nothing was installed: <target>/sub"},
        {"file where the target has a folder", [&](ZipBuilder& z) { z.deflated("Data/folder", bytesOf("f")); },
         "A file and a folder would have the same name, so nothing was installed: <target>/folder"},
        {"folder where the target has a file", [&](ZipBuilder& z) { z.deflated("Data/other.txt/x", bytesOf("f")); },
         "A file and a folder would have the same name, so nothing was installed: <target>/other.txt"},
        {"member in the staging folder", [&](ZipBuilder& z) { z.deflated("Data/.varnu-install/x", bytesOf("f")); },
         std::string(kUntrusted) + "Data/.varnu-install/x"},
    };
    // A fresh TempDir per case, so no case sees another's leftovers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        // keep.txt is replaced by every pack, other.txt clashes as a folder, and folder/ clashes
        // as a file, depending on the case.
        dir.write("target/keep.txt", "kept");
        dir.write("target/other.txt", "other");
        dir.write("target/folder/inside.txt", "inside");
        // A snapshot rather than readTree, so that folders and anything else the snapshot records
        // are compared too.
        const auto before = varnu::test::treeSnapshot(dir / "target");
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf(packDescription("x", 3)));
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        zip.deflated("Data/new/file.txt", bytesOf("new"));
        // The case's members come after the valid keep.txt and new/file.txt, so the failure
        // happens after good members have been handled.
        c.rest(zip);
        const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
        EXPECT_FALSE(installed.result.ok);
        std::string error = c.error;
        // Swaps the <target> placeholder for the real target path. Cases without it are compared
        // as written.
        if (error.find("<target>") != std::string::npos) error.replace(error.find("<target>"), 8, dir / "target");
        EXPECT_EQ(installed.result.error, error);
        // A failed install reports zero files, even when members were staged before the failure.
        EXPECT_EQ(installed.result.files, 0u);
        EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);
    }
}

// Two members that map to one target path must refuse the pack before the first write.
TEST(PackInstaller, APackNamingOnePathTwiceIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    dir.write("target/a.txt", "mine");
    const auto before = varnu::test::treeSnapshot(dir / "target");
    ZipBuilder zip;
    zip.deflated("Data/first.txt", bytesOf("first"));
    zip.deflated("Data/a.txt", bytesOf("one"));
    zip.deflated("a.txt", bytesOf("two"));  // outside Data/, it installs at the same place
    const std::string pack = dir.write("p.zip", zip.bytes());
    const Installed installed = install(pack, dir / "target");
    EXPECT_FALSE(installed.result.ok);
    // The message names the pack file and the target path that both members reach, not the member
    // names.
    EXPECT_EQ(installed.result.error, pack + " names " + (dir / "target/a.txt") + " twice.");
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);
}

// The operating system's error for an over-long name is reported, with the member's control bytes
// escaped.
TEST(PackInstaller, AMembersNameInAFailureShowsItsControlCharactersEscaped) {
    TempDir dir;
    const std::string name = std::string(300, 'a') + "\x1b[2J\r.txt";  // too long for any drive here
    ZipBuilder zip;
    zip.deflated("Data/" + name, bytesOf("x"));
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_FALSE(installed.result.ok);
    // ESC becomes \x1b and the carriage return \x0d. Printable characters such as [2J stay as they
    // are, and the system's own text "File name too long" ends the message.
    EXPECT_EQ(installed.result.error,
              "Cannot write " + (dir / "target/") + std::string(300, 'a') + "\\x1b[2J\\x0d.txt: File name too long");
}

// Installing into a folder named like the staging folder is refused, and the refused path is
// escaped in the message.
TEST(PackInstaller, APathInTheInstallsOwnMessagesShowsItsControlCharactersEscaped) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/a.txt", bytesOf("a"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    // A target the install refuses, typed with an escape sequence and a line break.
    const Installed installed = install(pack, dir / ".varnu-install/in\x1b[2J\n");
    // The refused target is shown escaped, as it was given. The staging folder it lies inside is
    // shown under the canonical form of the temp folder's path.
    EXPECT_EQ(installed.result.error,
              (dir / ".varnu-install/in\\x1b[2J\\x0a") + " lies inside " + fs::canonical(dir.path()).string() +
                  "/.varnu-install, and a folder of that name holds an install's files until the install is done, "
                  "so nothing was installed: install into a folder outside it.");
}

// A failure must not leave behind the missing parent folders of a new target.
TEST(PackInstaller, FailedInstallIntoANewFolderMakesNoFolder) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/a.txt", bytesOf("a"));
    // Flipping the CRC of the second member makes the install fail after the first one is read.
    zip.deflated("Data/b.txt", bytesOf("b")).crc ^= 1;
    EXPECT_EQ(install(dir.write("p.zip", zip.bytes()), dir / "new/target").result.error, "Damaged entry: Data/b.txt");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

namespace {

/// A target holding f0, and a pack of 100 members f0..f99 that replaces it.
struct HundredMembers {
    // Owns the temporary folder, so the pack and the target share its lifetime.
    TempDir dir;
    // The pack file's path, as returned by dir.write.
    std::string pack;
    // The tree a finished install must leave: f0 to f99, each holding 3000 bytes with the member's
    // index as the pattern seed.
    FileTree installed;
    // The snapshot of the target before any install, holding only f0 with "old".
    std::map<std::string, std::vector<uint8_t>> before;

    HundredMembers() {
        dir.write("target/f0", "old");
        before = varnu::test::treeSnapshot(dir / "target");
        ZipBuilder zip;
        for (int i = 0; i < 100; ++i) {
            // Fills `installed` first, then packs the same bytes, so the pack and the expected
            // tree cannot drift apart.
            installed["f" + std::to_string(i)] = varnu::test::patternBytes(3000, uint8_t(i));
            zip.deflated("Data/f" + std::to_string(i), installed["f" + std::to_string(i)]);
        }
        // The pack is written after all 100 members are added, since bytes() serialises the
        // builder's current state.
        pack = dir.write("p.zip", zip.bytes());
    }
};

}  // namespace

// Setting stop from inside the first progress report ends staging, and the target must not change.
TEST(PackInstaller, StopWhileStagingLeavesTheTargetAsItWas) {
    HundredMembers h;
    std::atomic<bool> stop{false};
    Reports reports;
    const PackResult result = installPack(
        h.pack, h.dir / "target",
        [&](uint64_t k, uint64_t n) {
            reports.emplace_back(k, n);
            stop = true;  // after 64 members are staged
        },
        stop);
    EXPECT_EQ(result.error, "Stopped.");
    // The one report comes at 64 of 100 entries. Once the stop is set there, no further report is
    // made.
    EXPECT_EQ(reports, (Reports{{64, 100}}));
    // Zero files, although 64 members were already staged.
    EXPECT_EQ(result.files, 0u);
    EXPECT_EQ(varnu::test::treeSnapshot(h.dir / "target"), h.before);
}

// Kills the install in a child after 64 members are staged, then checks that a fresh install
// cleans up the leftovers.
TEST(PackInstaller, InstallKilledWhileStagingLeavesNothingOnceRunAgain) {
    HundredMembers h;
    const int code = varnu::test::runInChild([&]() {
        std::atomic<bool> stop{false};
        // SIGKILL cannot be caught, so the child dies inside the first progress report with no
        // chance to clean up.
        installPack(h.pack, h.dir / "target", [](uint64_t, uint64_t) { ::raise(SIGKILL); }, stop);
        return 0;
    });
    // runInChild reports a child killed by a signal as the negated signal number.
    ASSERT_EQ(code, -SIGKILL);
    // The killed install left its staged files, but only in its staging folder.
    EXPECT_TRUE(fs::is_directory(h.dir / "target/.varnu-install"));
    auto left = varnu::test::treeSnapshot(h.dir / "target");
    // Removes every entry whose path starts with ".varnu-install/", since rfind(prefix, 0) == 0
    // only matches at the start. What remains must equal the original target.
    for (auto it = left.begin(); it != left.end();) {
        it = it->first.rfind(".varnu-install/", 0) == 0 ? left.erase(it) : std::next(it);
    }
    EXPECT_EQ(left, h.before);

    // The second install runs in this process and must finish despite the staging folder the
    // killed one left.
    const Installed again = install(h.pack, h.dir / "target");
    EXPECT_TRUE(again.result.ok) << again.result.error;
    EXPECT_EQ(again.result.notice, "");  // nothing of the target had changed
    // readTree equalling exactly the hundred files shows that no staged temporary survived
    // anywhere in the target.
    EXPECT_EQ(varnu::test::readTree(h.dir / "target"), h.installed);  // no temporary anywhere
    EXPECT_FALSE(fs::exists(h.dir / "target/.varnu-install"));
}

// A write that fails partway through staging must leave the target as it was, with the original
// keep.txt.
TEST(PackInstaller, WriteThatFailsWhileStagingLeavesTheTargetAsItWas) {
    TempDir dir;
    dir.write("target/keep.txt", "kept");
    const auto before = varnu::test::treeSnapshot(dir / "target");
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/big.bin", varnu::test::patternBytes(10000, 4));
    const std::string pack = dir.write("p.zip", zip.bytes());
    Installed installed;
    {
        // A file-size limit fails the write as a full disk would.
        varnu::test::FileSizeLimit limit(4096);
        // If the limit cannot be set, the test stops here instead of passing for the wrong reason.
        ASSERT_TRUE(limit.ok());
        installed = install(pack, dir / "target");
    }
    // The 8-byte keep.txt fits under 4096 bytes, but big.bin's 10000 bytes do not. The error names
    // the member's final path in the target and gives the system's "File too large" text.
    EXPECT_EQ(installed.result.error, "Cannot write " + (dir / "target/big.bin") + ": File too large");
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);
}

// The free-space check counts the whole pack, plus the folders and the install's own files, in
// blocks and in inodes.
TEST(PackInstaller, FreeSpaceIsCheckedAgainstTheWholePack) {
    TempDir dir;
    dir.write("target/a.txt", "old");
    const auto before = varnu::test::treeSnapshot(dir / "target");
    ZipBuilder zip;
    // 3u << 20 = 3,145,728 bytes, which fills exactly 768 blocks of 4096.
    zip.deflated("Data/a.txt", std::vector<uint8_t>(3u << 20, 'a'));  // 3 MiB
    zip.deflated("Data/sub/b.txt", bytesOf("b"));                      // one more block, one folder
    const std::string pack = dir.write("p.zip", zip.bytes());
    std::atomic<bool> stop{false};
    std::string askedAbout;
    // Builds seams whose freeRoom hook records the folder it was asked about and reports the given
    // bytes and files with a 4096 block size. An empty optional reports nothing.
    const auto freeRoom = [&](std::optional<uint64_t> bytes, std::optional<uint64_t> files) {
        InstallSeams seams;
        seams.freeRoom = [&askedAbout, bytes, files](const std::string& folder) {
            askedAbout = folder;
            return FreeRoom{bytes, files, 4096};
        };
        return seams;
    };
    // The folder takes a block too, and so does each of the install's own: its staging folder, two
    // buckets, the record twice over while it is rewritten, and the list.
    const uint64_t staging = 6 * 4096;
    // 3,145,728 + 4096 for b.txt + 4096 for sub + 24,576 gives 3,178,496 bytes needed.
    const uint64_t needed = (3u << 20) + 4096 + 4096 + staging;

    // One byte short of the need. Dividing by 1,048,576 and keeping one decimal, both the
    // 3,178,496 needed and the 3,178,495 free show as 3.0 MB.
    const PackResult tooSmall = installPack(pack, dir / "target", {}, stop, freeRoom(needed - 1, {}));
    EXPECT_EQ(tooSmall.error, "Not enough free space in " + (dir / "target") +
                                  ": installing that pack takes 3.0 MB, and 3.0 MB are free.");
    // The query goes to the target folder itself.
    EXPECT_EQ(askedAbout, dir / "target");
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);

    // 1000 free bytes show as 1 KB.
    const PackResult kilobytes = installPack(pack, dir / "target", {}, stop, freeRoom(1000, {}));
    EXPECT_EQ(kilobytes.error, "Not enough free space in " + (dir / "target") +
                                   ": installing that pack takes 3.0 MB, and 1 KB are free.");

    // Two files and a folder need three inodes, the install's own six more, and the second name
    // each file has as it goes in two more.
    const PackResult fewInodes = installPack(pack, dir / "target", {}, stop, freeRoom(needed, 10));
    // 2 files + 1 folder + 6 of the install's own + 2 second names = 11, which is one more than
    // the 10 offered.
    EXPECT_EQ(fewInodes.error, "Not enough free space in " + (dir / "target") +
                                   ": installing that pack makes 11 files and folders, and there is room for 10 more.");
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);

    // With exactly 11 inodes and the exact byte need, the install goes ahead.
    EXPECT_TRUE(installPack(pack, dir / "target", {}, stop, freeRoom(needed, 11)).ok);
    // When neither amount is known, the check does not refuse, here into a new target.
    EXPECT_TRUE(installPack(pack, dir / "again", {}, stop, freeRoom({}, {})).ok);
}

// An unwritable folder deep in the pack is found before keep.txt is replaced.
TEST(PackInstaller, FolderThatCannotBeWrittenStopsItBeforeAnythingIsWritten) {
    TempDir dir;
    dir.write("target/keep.txt", "kept");
    // An existing folder under which the pack needs deeper/x.
    dir.mkdir("target/locked");
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/locked/deeper/x", bytesOf("x"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    // Lets the other user reach the temp tree, so the only thing in the way is locked's missing
    // write permission.
    dir.openToEveryone();
    // Removes write permission for everyone, so neither deeper nor x can be made under locked.
    fs::permissions(dir / "target/locked", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The check runs as another user, and its exit code says which part failed: 1 for the wrong
    // error, 2 if keep.txt changed.
    const int code = varnu::test::runAsOtherUser([&]() {
        std::atomic<bool> stop{false};
        const PackResult result = installPack(pack, dir / "target", {}, stop);
        // The error names the member's final path under locked/deeper, not the staging folder.
        if (result.error != "Cannot write " + (dir / "target/locked/deeper/x") + ": Permission denied") return 1;
        return varnu::readFileBytes(dir / "target/keep.txt") == bytesOf("kept") ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// A recorded compressed size past the end of the file is refused before the target is even
// created.
TEST(PackInstaller, DataBeyondThePackIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/first.txt", bytesOf("first"));
    // 1u << 30 bytes is far more than the whole pack holds.
    zip.deflated("Data/second.txt", bytesOf("second")).compressedSize = 1u << 30;
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_EQ(installed.result.error, "Truncated: Data/second.txt");
    // The target folder does not exist afterwards.
    EXPECT_FALSE(fs::exists(dir / "target"));
}

// A symlink at a member's path is replaced by a regular file, and the file it pointed to is not
// written.
TEST(PackInstaller, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string outside = dir.write("outside.txt", "untouched");
    dir.mkdir("target");
    // x.txt in the target is a link to a file outside the target.
    fs::create_symlink(outside, dir / "target/x.txt");
    ZipBuilder zip;
    zip.deflated("Data/x.txt", bytesOf("installed"));
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    EXPECT_FALSE(fs::is_symlink(dir / "target/x.txt"));
    EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"x.txt", bytesOf("installed")}}));
    // The link's old destination still holds "untouched".
    EXPECT_EQ(varnu::test::readTree(dir.path()).at("outside.txt"), bytesOf("untouched"));
}

// A link to a folder is used as that folder, while a dangling link clashes like a file.
TEST(PackInstaller, LinksWhereFoldersAreNeeded) {
    TempDir dir;
    dir.mkdir("target/real");
    // via points at real. gone points at a path that does not exist.
    fs::create_symlink(dir / "target/real", dir / "target/via");
    fs::create_symlink(dir / "nowhere", dir / "target/gone");

    // A link to a folder is a folder: files install through it.
    ZipBuilder through;
    through.deflated("Data/via/x", bytesOf("x"));
    const Installed installed = install(dir.write("through.zip", through.bytes()), dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    // The file written through via is found under real.
    EXPECT_EQ(varnu::readFileBytes(dir / "target/real/x"), bytesOf("x"));

    // A link that leads nowhere is no folder, and none can be made there.
    const auto before = varnu::test::treeSnapshot(dir / "target");
    ZipBuilder broken;
    // real/x is valid, so the refusal below comes from gone alone and must undo nothing, since
    // nothing is written.
    broken.deflated("Data/real/x", bytesOf("replaced"));
    broken.deflated("Data/gone/y", bytesOf("y"));
    EXPECT_EQ(install(dir.write("broken.zip", broken.bytes()), dir / "target").result.error,
              "A file and a folder would have the same name, so nothing was installed: " + (dir / "target/gone"));
    // The snapshot includes real/x from the first install, which must still hold "x" and not
    // "replaced".
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);
}

// Only one leading Data/ is stripped. Other top-level names install where they are, and folder
// entries and the description install nothing.
TEST(PackInstaller, InstallsOutsideDataAndKeepsOtherNames) {
    TempDir dir;
    ZipBuilder zip;
    // A folder entry, which adds no file.
    zip.deflated("Data/", {});
    // With no top-level pack.json, Data/pack.json is the description and is not installed.
    zip.deflated("Data/pack.json", bytesOf(packDescription("n", 3)));
    zip.deflated("readme.txt", bytesOf("r"));
    // Data/Data/x installs as Data/x, because only the first Data/ is removed.
    zip.deflated("Data/Data/x", bytesOf("x"));
    // Lowercase data/ is not treated as Data/. The stored method is used alongside deflate.
    zip.stored("data/x", bytesOf("lower"));
    const Installed installed = install(dir.write("p.zip", zip.bytes()), dir / "target");
    EXPECT_TRUE(installed.result.ok) << installed.result.error;
    // readme.txt, Data/x and data/x.
    EXPECT_EQ(installed.result.files, 3u);
    // The bytes of "r", "x" and "lower".
    EXPECT_EQ(installed.result.bytes, 1u + 1 + 5);
    EXPECT_EQ(varnu::test::readTree(dir / "target"),
              (FileTree{{"readme.txt", bytesOf("r")}, {"Data/x", bytesOf("x")}, {"data/x", bytesOf("lower")}}));
}

// Progress counts every entry, the description and folders included, and a stop that is set before
// the start makes no report at all.
TEST(PackInstaller, ProgressCountsEveryEntryAndStopEndsIt) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("pack.json", bytesOf(packDescription("n", 128)));
    zip.deflated("Data/folder/", {});
    // 128 files + pack.json + Data/folder/ = 130 entries.
    for (int i = 0; i < 128; ++i) zip.deflated("Data/f" + std::to_string(i), bytesOf(std::to_string(i)));
    const std::string pack = dir.write("p.zip", zip.bytes());

    const Installed installed = install(pack, dir / "target");
    EXPECT_TRUE(installed.result.ok);
    EXPECT_EQ(installed.result.files, 128u);
    // One report every 64 entries and a final one at 130.
    EXPECT_EQ(installed.reports, (Reports{{64, 130}, {128, 130}, {130, 130}}));

    // The stop is already true when installPack starts.
    const Installed stopped = install(pack, dir / "stopped", true);
    EXPECT_EQ(stopped.result.error, "Stopped.");
    EXPECT_TRUE(stopped.reports.empty());
    EXPECT_EQ(stopped.result.files, 0u);
}

// A second install over the first replaces every file, so every step after staging has work to
// count.
TEST(PackInstaller, EveryStepCountsTheFilesTheInstallWritesAgainstOneTotal) {
    // A replacing install of tens of thousands of files spends many seconds after its last member
    // is staged, putting them in place and clearing away the files they replaced: each step
    // counts, and every count is of the files the install writes, though the staging's own
    // reports count the pack's entries (here two more: the description and a folder).
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("pack.json", bytesOf(packDescription("n", 130)));
    zip.deflated("Data/", {});
    for (int i = 0; i < 130; ++i) zip.deflated("Data/f" + std::to_string(i), bytesOf(std::to_string(i)));
    const std::string pack = dir.write("p.zip", zip.bytes());
    // The first install puts 130 files in place, so the install below replaces each of them.
    ASSERT_TRUE(install(pack, dir / "target").result.ok);

    // Both callbacks may be called from several threads, so one mutex guards both lists.
    std::mutex mutex;
    Reports staging;
    std::vector<std::pair<MovesStep, uint64_t>> steps;
    std::atomic<bool> stop{false};
    const PackResult result = installPack(
        pack, dir / "target",
        [&](uint64_t k, uint64_t n) {
            std::lock_guard<std::mutex> hold(mutex);
            staging.emplace_back(k, n);
        },
        stop,
        [&](MovesStep step, uint64_t done, uint64_t total) {
            std::lock_guard<std::mutex> hold(mutex);
            // The total is the 130 files, not the 132 entries that staging reports count.
            EXPECT_EQ(total, 130u);
            steps.emplace_back(step, done);
        });
    ASSERT_TRUE(result.ok) << result.error;
    // The 132 entries are pack.json, Data/ and the 130 files, reported at 64, 128 and the end.
    EXPECT_EQ(staging, (Reports{{64, 132}, {128, 132}, {132, 132}}));
    ASSERT_GE(steps.size(), 8u);
    using Step = std::pair<MovesStep, uint64_t>;
    // The staging's reports as files staged; the moves' from 0 in steps of 64 (on several threads
    // one may pass another's); all in; then the clean-up, counting as it goes.
    EXPECT_EQ(steps[0], Step(MovesStep::Staging, 0));
    // The same reports counted in files: 64 entries less pack.json and Data/ gives 62, and 128
    // gives 126.
    EXPECT_EQ(steps[1], Step(MovesStep::Staging, 62));
    EXPECT_EQ(steps[2], Step(MovesStep::Staging, 126));
    EXPECT_EQ(steps[3], Step(MovesStep::Placing, 0));
    // std::pair compares the step first and the count second. Strictly rising pairs therefore show
    // the steps arrive in MovesStep order, and each step's count never goes back.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_LT(steps[i - 1], steps[i]) << "report " << i << " went back";
    // Finishing at 130 marks the point where every file is in place.
    const auto finishing = std::find(steps.begin(), steps.end(), Step(MovesStep::Finishing, 130));
    ASSERT_NE(finishing, steps.end());
    // Placing ends with all 130 files, just before Finishing.
    EXPECT_EQ(*(finishing - 1), Step(MovesStep::Placing, 130));
    // The clean-up starts its own count from zero.
    EXPECT_EQ(*(finishing + 1), Step(MovesStep::ClearingUp, 0));
    EXPECT_EQ(steps.back(), Step(MovesStep::ClearingUp, 130));
    // Every file replaced one, which the clean-up removed: it counted them on the way.
    EXPECT_GT(steps.end() - finishing, 3);
}

// A pack with only a description and folder entries installs nothing and says so.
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
    // The entries are pack.json, Data/ and Data/sub/, so the final report is 3 of 3.
    EXPECT_EQ(installed.reports, (Reports{{3, 3}}));
    // The inspector's wording uses "are" where the install's uses "were".
    EXPECT_EQ(inspectPack(pack).error, "There are no asset files in that zip.");
}

// Anything but a regular file is refused by both calls with a message naming what it is, and a
// pipe must not block them.
TEST(PackInstaller, OnlyARegularFileOpensAsAPack) {
    TempDir dir;
    dir.mkdir("folder");
    // A named pipe with no writer, as another user could leave where a pack lay: a blocking open
    // would wait for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0644), 0);
    // A link to the pipe is followed and reported as the pipe itself.
    fs::create_symlink(dir / "pipe.zip", dir / "link-to-pipe.zip");
    const struct {
        std::string pack;
        std::string error;
    } cases[] = {
        {dir / "missing.zip", "Cannot open that file."},
        {dir / "folder", "That is a folder, not a file."},
        {dir / "pipe.zip", "That is a named pipe, not a file."},
        {dir / "link-to-pipe.zip", "That is a named pipe, not a file."},
        {"/dev/null", "That is a device, not a file."},
    };
    // Each case needs its own child, since a blocked open would hang the process that made it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        // The child writes both error messages to this file, and the parent reads them after the
        // child exits.
        const std::string said = dir / "said.txt";
        // In a child that an alarm ends, so that a wait fails the case instead of hanging the run.
        const int code = varnu::test::runInChild([&] {
            // After 10 seconds SIGALRM, left at its default action, ends the child with a nonzero
            // code.
            alarm(10);
            std::ofstream out(said, std::ios::binary);
            // The same path goes to both install and inspect, each on its own line.
            out << install(c.pack, dir / "target").result.error << '\n' << inspectPack(c.pack).error << '\n';
            return out.good() ? 0 : 1;
        });
        ASSERT_EQ(code, 0) << "the install or the inspection did not return";
        EXPECT_EQ(varnu::readFileBytes(said), bytesOf(c.error + "\n" + c.error + "\n"));
        // No refusal here creates the target.
        EXPECT_FALSE(fs::exists(dir / "target"));
    }
}

// Covers a file that is no zip at all, and a target that is a regular file.
TEST(PackInstaller, UnopenableOrUnwritable) {
    TempDir dir;
    // 100 'z' bytes contain no zip records.
    EXPECT_EQ(install(dir.write("not.zip", std::string(100, 'z')), dir / "target").result.error, "Not a zip file, or damaged.");

    // The target is a file: the member's folder cannot be made.
    ZipBuilder zip;
    zip.deflated("Data/x.txt", bytesOf("x"));
    // With the target being a plain file, making target/x.txt fails with the system's "Not a
    // directory".
    const std::string target = dir.write("plain-file", "f");
    EXPECT_EQ(install(dir.write("p.zip", zip.bytes()), target).result.error,
              "Cannot write " + target + "/x.txt: Not a directory");
}

// The inspector's name, file count and errors for packs with no description, odd descriptions or a
// damaged description.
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
    // No description, so no name. The count is 2 for a and b/c, and the folder entry b/ is not
    // counted.
    cases.push_back({"plain zip", {}, true, "", "", 2});
    cases.back().zip.deflated("a", bytesOf("abc"));
    cases.back().zip.deflated("b/c", {});
    cases.back().zip.deflated("b/", {});  // a folder
    cases.push_back({"quoted value", {}, true, "", "wotlk-sharper", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\"name\": \"wotlk-sharper\"}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // A blank before the colon means no name is found, although the pack is still fine.
    cases.push_back({"blank before colon", {}, true, "", "", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\"name\" : \"x\"}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // The expected name is the next quoted string after "name":, here the key file_count, not the
    // number 7.
    cases.push_back({"number value", {}, true, "", "file_count", 1});
    cases.back().zip.deflated("pack.json", bytesOf("{\n  \"name\": 7,\n  \"file_count\": \"2\"\n}"));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // A top-level pack.json wins, and Data/pack.json is then counted as an asset: a and
    // Data/pack.json give 2.
    cases.push_back({"Data/pack.json beside pack.json is an asset", {}, true, "", "first", 2});
    cases.back().zip.deflated("pack.json", bytesOf("\"name\":\"first\""));
    cases.back().zip.deflated("Data/pack.json", bytesOf("\"name\":\"second\""));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // With no top-level description, Data/pack.json describes and is not counted.
    cases.push_back({"Data/pack.json alone describes", {}, true, "", "second", 1});
    cases.back().zip.deflated("Data/pack.json", bytesOf("\"name\":\"second\""));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // A pack whose description does not read is a damaged pack, not one without a name.
    cases.push_back({"damaged description", {}, false, "Damaged entry: pack.json", "", 0});
    // A description that fails its CRC makes the whole inspection fail, with a count of 0.
    cases.back().zip.deflated("pack.json", bytesOf("\"name\":\"n\"")).crc ^= 1;
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    cases.push_back({"description inflating past its size", {}, false, "Could not decompress: pack.json", "", 0});
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // The description is the second member here, and it inflates past its recorded size of 10.
    cases.back().zip.deflated("pack.json", bytesOf(packDescription("longer than it says", 1))).size = 10;
    // Controls (C0, DEL, C1) are shown escaped; the rest of valid UTF-8 as it is.
    cases.push_back({"name with control characters", {}, true, "",
                     "caf\xc3\xa9\\x0a\\x1b[31mred\\x7f\\xc2\\x85 \xd0\xbc\\xff", 1});
    // Expected, from the expectation above: the line feed, ESC, DEL, the two bytes of U+0085 and
    // the stray 0xFF are escaped, while the é and the Cyrillic letter stay as UTF-8.
    cases.back().zip.deflated(
        "pack.json", bytesOf(packDescription("caf\xc3\xa9\n\x1b[31mred\x7f\xc2\x85 \xd0\xbc\xff", 1)));
    cases.back().zip.deflated("Data/a", bytesOf("abc"));
    // Each case's zip overwrites the same p.zip before it is inspected.
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        const PackInfo info = inspectPack(dir.write("p.zip", c.zip.bytes()));
        EXPECT_EQ(info.ok, c.ok);
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.fileCount, c.files);
    }

    // An empty name is an asset member, which no install takes.
    ZipBuilder emptyName;
    // A member whose name is empty, which both calls refuse with the bare kUntrusted prefix.
    emptyName.deflated("", bytesOf("x"));
    const std::string empty = dir.write("e.zip", emptyName.bytes());
    EXPECT_EQ(inspectPack(empty).error, std::string(kUntrusted));
    EXPECT_EQ(install(empty, dir / "t").result.error, std::string(kUntrusted));
}

// Every refusal that needs no member data is found by inspectPack too, with the same text as
// installPack. The target must stay unchanged.
TEST(PackInspector, RefusesWhatTheInstallRefusesBeforeReadingData) {
    using namespace std::string_literals;
    struct Case {
        std::string title;
        std::function<void(ZipBuilder&)> add;
        std::string error;  // "<pack>" and "<target>" stand for the pack and the target
    };
    std::vector<Case> cases;
    // Besides the install's refused names, this adds ".", "Data/..", doubled slashes, dot segments
    // under Data/, and staging folder names in any letter case or with a suffix.
    for (const char* name : {"../evil.txt", "/etc/x", "\\temp\\x", "C:/x", "a/./b", "a/../b", "Data", "Data\\x.blp", "",
                             ".", "Data/..", "Data//var/tmp/x.txt", "Data/a//b.txt", "Data/./a.txt",
                             "Data/.varnu-install/x", "Data/sub/.VARNU-INSTALL-abc/x", "Data/.Varnu-Install"}) {
        // Each name becomes a case expecting kUntrusted followed by the name.
        cases.push_back({std::string("name ") + name, [name](ZipBuilder& z) { z.deflated(name, bytesOf("n")); },
                         kUntrusted + std::string(name)});
    }
    const auto data = bytesOf("data");
    // Data/a.txt and a.txt both install at a.txt in the target.
    cases.push_back({"one path twice",
                     [&](ZipBuilder& z) {
                         z.deflated("Data/a.txt", data);
                         z.deflated("a.txt", data);
                     },
                     "<pack> names <target>/a.txt twice."});
    // A name a pack chose reaches the message with its control characters escaped.
    cases.push_back({"a name leaving the folder, with an escape sequence",
                     [](ZipBuilder& z) { z.deflated("../\x1b[2J.txt", bytesOf("n")); },
                     kUntrusted + std::string("../\\x1b[2J.txt")});
    // The second member's line break is escaped in the target path of the message.
    cases.push_back({"one path twice, with a line break",
                     [&](ZipBuilder& z) {
                         z.deflated("Data/a\nb.txt", data);
                         z.deflated("a\nb.txt", data);
                     },
                     "<pack> names <target>/a\\x0ab.txt twice."});
    // A method number the reader does not take is refused by name.
    cases.push_back({"an unknown method", [&](ZipBuilder& z) { z.deflated("Data/m.bin", data).method = 14; },
                     "Unsupported compression in: Data/m.bin"});
    // A name with an escape sequence, a carriage return, a line feed and a byte that is no UTF-8.
    cases.push_back({"an unknown method, with control characters in the name",
                     [&](ZipBuilder& z) { z.deflated("Data/\x1b]0;t\x07\r\n\xfe.bin", data).method = 14; },
                     "Unsupported compression in: Data/\\x1b]0;t\\x07\\x0d\\x0a\\xfe.bin"});
    // Flag bit 0 marks the member as encrypted.
    cases.push_back({"encrypted, with control characters in the name",
                     [&](ZipBuilder& z) { z.stored("Data/\x1b[2J\r\n.txt", data).flags = 0x0001; },
                     "Encrypted: Data/\\x1b[2J\\x0d\\x0a.txt"});
    // The local header carries a different name from the central record.
    cases.push_back({"a local header naming another file, with control characters in the name",
                     [&](ZipBuilder& z) { z.deflated("Data/\x1b[2J\n.txt", data).localName = "Data/x.txt"; },
                     "A member's own header names another file, and the zip was not trusted: Data/\\x1b[2J\\x0a.txt"});
    // What a member's directory record shows of its sizes.
    cases.push_back({"stored, its two sizes apart",
                     [&](ZipBuilder& z) { z.stored("Data/s.bin", data).size += 1; },
                     "Damaged entry: Data/s.bin"});
    // A deflated member with zero compressed bytes cannot be inflated, whatever its recorded size.
    cases.push_back({"deflated into no bytes, with a size",
                     [&](ZipBuilder& z) { z.deflated("Data/z.bin", data).compressedSize = 0; },
                     "Could not decompress: Data/z.bin"});
    // Zero compressed bytes are refused even for empty content, since a deflate stream is never
    // empty.
    cases.push_back({"deflated into no bytes, empty",
                     [&](ZipBuilder& z) { z.deflated("Data/z.bin", {}).compressedSize = 0; },
                     "Could not decompress: Data/z.bin"});
    // Only one of them could be put in place, whatever stands on the disk.
    cases.push_back({"a file and a folder of one name",
                     [&](ZipBuilder& z) {
                         // Data/f as a file and as the parent of Data/f/g.
                         z.deflated("Data/f", data);
                         z.deflated("Data/f/g", data);
                     },
                     kClash + std::string("<target>/f")});
    cases.push_back({"a folder and then a file of one name, with a line break",
                     [&](ZipBuilder& z) {
                         // This member needs f\n/g as a folder, while the next one puts a file
                         // there.
                         z.deflated("Data/f\n/g/h", data);
                         z.deflated("f\n/g", data);
                     },
                     kClash + std::string("<target>/f\\x0a/g")});
    // Readers part ways over such a name: unzip writes another one, others fail or leave it out.
    cases.push_back({"a name marked as UTF-8 that is not",
                     [&](ZipBuilder& z) { z.deflated("Data/bad\xff\xfe.txt", data).flags = 0x0800; },
                     "A member's name is marked as UTF-8 but is not, and the zip was not trusted: "
                     "Data/bad\\xff\\xfe.txt"});
    // Only the local header sets the UTF-8 flag, over a name that ends in a lone lead byte.
    cases.push_back({"a name marked as UTF-8 in its local header alone",
                     [&](ZipBuilder& z) { z.deflated("Data/bad\xc3.txt", data).localFlags = 0x0800; },
                     "A member's name is marked as UTF-8 but is not, and the zip was not trusted: "
                     "Data/bad\\xc3.txt"});
    // The description is read by both, so a damaged one refuses the pack in both.
    cases.push_back({"a description inflating past its size",
                     [&](ZipBuilder& z) {
                         // The description inflates past its recorded size of 8.
                         z.deflated("pack.json", bytesOf(packDescription("much longer", 2))).size = 8;
                     },
                     "Could not decompress: pack.json"});
    cases.push_back({"a description of another CRC",
                     [&](ZipBuilder& z) { z.deflated("pack.json", bytesOf(packDescription("x", 2))).crc ^= 1; },
                     "Damaged entry: pack.json"});
    cases.push_back({"encrypted", [&](ZipBuilder& z) { z.stored("Data/e.txt", data).flags = 0x0001; },
                     "Encrypted: Data/e.txt"});
    // A disk number other than 0 is refused for the whole zip.
    cases.push_back({"on another disk", [&](ZipBuilder& z) { z.deflated("Data/d.txt", data).disk = 1; },
                     "That zip is spread over several disks, which is not supported."});
    // The s suffix keeps the NUL inside the string instead of ending it.
    cases.push_back({"NUL in a name", [&](ZipBuilder& z) { z.deflated("Data/n\0.txt"s, data); },
                     "A member's name holds a NUL byte, and the zip was not trusted: Data/n\\x00.txt"});
    cases.push_back({"Unicode path naming another file",
                     [&](ZipBuilder& z) {
                         // The central extra field gives a Unicode path that names keep.txt
                         // instead of Data/a.txt.
                         z.deflated("Data/a.txt", data).centralExtra =
                             varnu::test::unicodePathExtra("Data/a.txt", "keep.txt");
                     },
                     "A member's Unicode path names another file, and the zip was not trusted: Data/a.txt"});
    // The end record claims two records and a directory size short by the third record's length,
    // leaving that record between the directory it describes and the end record.
    cases.push_back({"a second directory before the end record",
                     [&](ZipBuilder& z) {
                         z.deflated("Data/b.txt", data);
                         z.totalRecords = 2;
                         z.directorySize = static_cast<uint32_t>(z.realDirectorySize() - z.centralRecord(2).size());
                     },
                     "Not a zip file, or damaged."});
    // One target shared by all cases, since each case must leave it unchanged.
    TempDir dir;
    dir.write("target/keep.txt", "kept");
    const auto before = varnu::test::treeSnapshot(dir / "target");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf(packDescription("x", 2)));
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        c.add(zip);
        const std::string pack = dir.write("p.zip", zip.bytes());
        std::string error = c.error;
        // rfind at position 0 matches only a leading <pack>.
        if (error.rfind("<pack>", 0) == 0) error.replace(0, 6, pack);
        // Replaces the first <target> with the target path.
        if (error.find("<target>") != std::string::npos) error.replace(error.find("<target>"), 8, dir / "target");

        // Given the target, the inspector also resolves the checks that depend on where members
        // land.
        const PackInfo info = inspectPack(pack, dir / "target");
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.error, error);
        const Installed installed = install(pack, dir / "target");
        EXPECT_FALSE(installed.result.ok);
        EXPECT_EQ(installed.result.error, error);
        // Neither the inspection nor the install may have changed the target.
        EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), before);
    }
}

// Ambiguous members are refused by both calls, even with a valid member after them.
TEST(PackInstaller, PacksReadersSeeTwoWaysAreRefusedWholeByInspectAndInstall) {
    using namespace std::string_literals;
    struct Case {
        const char* title;
        std::function<void(ZipBuilder&)> add;
        std::string error;
    };
    const Case cases[] = {
        {"NUL before the extension", [](ZipBuilder& z) { z.deflated("Data/trunc\0.txt"s, bytesOf("t")); },
         "A member's name holds a NUL byte, and the zip was not trusted: Data/trunc\\x00.txt"},
        {"NUL after a folder's name", [](ZipBuilder& z) { z.deflated("Data/sub\0x"s, bytesOf("s")); },
         "A member's name holds a NUL byte, and the zip was not trusted: Data/sub\\x00x"},
        {"encrypted", [](ZipBuilder& z) { z.stored("Data/e.txt", bytesOf("e")).flags = 0x0001; }, "Encrypted: Data/e.txt"},
        {"local header of another size",
         [](ZipBuilder& z) { z.deflated("Data/l.txt", bytesOf("local")).localSize = 3; }, "Damaged entry: Data/l.txt"},
        {"member on another disk", [](ZipBuilder& z) { z.deflated("Data/d.txt", bytesOf("d")).disk = 2; },
         "That zip is spread over several disks, which is not supported."},
    };
    // A fresh folder per case, with keep.txt as the file a pack would replace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.write("target/keep.txt", "kept");
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf(packDescription("x", 3)));
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        c.add(zip);
        // A valid member follows the bad one, so the refusal covers the whole pack, not just what
        // came before.
        zip.deflated("Data/last.txt", bytesOf("last"));
        const std::string pack = dir.write("p.zip", zip.bytes());

        // Inspected without a target. None of these cases depends on one.
        const PackInfo info = inspectPack(pack);
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.error, c.error);
        const Installed installed = install(pack, dir / "target");
        EXPECT_FALSE(installed.result.ok);
        EXPECT_EQ(installed.result.error, c.error);
        // keep.txt is still the only file and still reads "kept".
        EXPECT_EQ(varnu::test::readTree(dir / "target"), (FileTree{{"keep.txt", bytesOf("kept")}}));
    }
}

// A description over the size limit is not inflated. The pack still inspects as fine, with no
// name.
TEST(PackInspector, DescriptionClaimingMoreThanADescriptionHoldsIsNotInflated) {
    TempDir dir;
    // A few KiB of zeros deflate to a few bytes: the recorded size is what a hostile pack would
    // blow up to gigabytes.
    std::vector<uint8_t> padded = bytesOf(packDescription("huge", 1));
    // One byte past kMaxPackDescriptionBytes, padded with spaces.
    padded.resize(kMaxPackDescriptionBytes + 1, ' ');
    ZipBuilder zip;
    zip.deflated("pack.json", padded);
    zip.deflated("Data/x.txt", bytesOf("x"));
    const PackInfo info = inspectPack(dir.write("p.zip", zip.bytes()));
    // A description that is too big is not an error: the name is empty and the count still leaves
    // it out, giving 1.
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.fileCount, 1u);

    ZipBuilder small;
    small.deflated("pack.json", bytesOf(packDescription("fits", 1)));
    small.deflated("Data/x.txt", bytesOf("x"));
    // The same description within the limit yields its name.
    EXPECT_EQ(inspectPack(dir.write("q.zip", small.bytes())).name, "fits");
}
