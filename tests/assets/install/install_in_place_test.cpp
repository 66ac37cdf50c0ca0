// The last look before an install records itself finished: once every member is moved in, each
// must stand at its path as a file of its own, or the install fails, and says so, however it came
// to be otherwise. Looked at by identities where inode numbers hold (here ext4), by listings
// where they may change (exFAT through FUSE, which numbers one file apart for each name).

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/install_in_place.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::ExfatDisk;
using varnu::test::installWatched;
using varnu::test::recordedPhase;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

TEST(InstallInPlace, AMemberPutOverAnotherBeforeTheRecordSaysFinishedFailsTheInstall) {
    // Once both members stand in sub, another program renames one over the other before the
    // moves are on the disk: the install must not record itself finished with one missing.
    TempDir dir;
    ExfatDisk exfat(dir.mkdir("exfat"));
    struct Place {
        const char* title;
        std::string target;   // below the test's folder
        const char* failing;  // the member found not in place: the first in the pack's order there
    };
    std::vector<Place> places{{"ext4, by identities", "here/target", "a.txt"}};
    if (exfat.mounted()) {
        places.push_back({"exFAT through FUSE, by listings", "exfat/target", "b.txt"});
    } else {
        std::cout << "exFAT skipped: " << exfat.whyNot() << '\n';
    }
    ZipBuilder zip;
    zip.deflated("Data/sub/a.txt", bytesOf("a"));
    zip.deflated("Data/sub/b.txt", bytesOf("bb"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    for (const Place& place : places) {
        SCOPED_TRACE(place.title);
        dir.write(place.target + "/keep.txt", "kept");
        const std::string target = dir / place.target, sub = target + "/sub";
        bool moved = false;
        const PackResult result = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
            if (!moved && kind == InstallStepKind::Sync && recordedPhase(target) == InstallPhase::Moving &&
                fs::exists(sub + "/a.txt") && fs::exists(sub + "/b.txt")) {
                moved = true;
                fs::rename(sub + "/b.txt", sub + "/a.txt");
            }
            return 0;
        });
        ASSERT_TRUE(moved);
        EXPECT_FALSE(result.ok);
        const std::string expected = "Cannot write " + sub + "/" + place.failing + ": " + kNotOwnFile;
        EXPECT_EQ(result.error.substr(0, expected.size()), expected) << result.error;
        EXPECT_NE(recordedPhase(target), std::optional<InstallPhase>(InstallPhase::Finished));
    }
}
