// The file in an area that names its install's target: read back as this build writes it, with
// the target folder's identity, and as an earlier build wrote it, the path alone; anything cut
// short or changed into what neither writes is none.

#include "assets/install/area_target.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace varnu::assets;

namespace {

const FileIdentity kFolder{0, 12, FileType::Folder, IdentityStamp::Birth, 1765800000, 5};

}  // namespace

TEST(AreaTarget, ReadsWhatThisBuildAndTheOneBeforeWrite) {
    AreaTarget read;
    ASSERT_TRUE(decodeAreaTarget(encodeAreaTarget("/games/the game", kFolder), read));
    EXPECT_EQ(read.path, "/games/the game");
    EXPECT_EQ(read.folder, kFolder);
    // A target whose folder could not be told is named all the same.
    ASSERT_TRUE(decodeAreaTarget(encodeAreaTarget("/games/the game", {}), read));
    EXPECT_FALSE(read.folder.exists());
    const std::string earlier = "/games/an earlier build's";
    ASSERT_TRUE(decodeAreaTarget(std::vector<uint8_t>(earlier.begin(), earlier.end()), read));
    EXPECT_EQ(read.path, earlier);
    EXPECT_FALSE(read.folder.exists());
}

TEST(AreaTarget, AFileCutShortOrChangedIsNone) {
    const std::vector<uint8_t> bytes = encodeAreaTarget("/games/the game", kFolder);
    AreaTarget read;
    // Its path cut short would name another folder.
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeAreaTarget(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), read)) << length;
    }
    struct Case {
        const char* title;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> file = bytes, stamp = bytes, longer = bytes, nul = bytes;
    file[9] = static_cast<uint8_t>(FileType::File);
    stamp[10] = 3;
    longer.push_back('x');
    nul[nul.size() - 3] = 0;
    const std::string earlierWithNul("/games/a\0b", 10);
    const Case cases[] = {
        {"the identity of a file", file},
        {"a stamp of no known kind", stamp},
        {"bytes past the path", longer},
        {"a NUL in the path", nul},
        {"a path of nothing", encodeAreaTarget("", kFolder)},
        {"a path longer than any", encodeAreaTarget("/" + std::string(kMaxRecordText, 'd'), kFolder)},
        {"an earlier build's path holding a NUL", std::vector<uint8_t>(earlierWithNul.begin(), earlierWithNul.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        read.path = "untouched";
        EXPECT_FALSE(decodeAreaTarget(c.bytes, read));
        EXPECT_EQ(read.path, "untouched");
    }
}
