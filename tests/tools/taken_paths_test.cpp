#include "tools/taken_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using varnu::tools::TakenPaths;

TEST(TakenPaths, TakesEachPathOnceAndFindsItByNumber) {
    TakenPaths taken;
    EXPECT_EQ(taken.find("a/b"), TakenPaths::npos);
    EXPECT_TRUE(taken.add("a/b"));
    EXPECT_FALSE(taken.add("a/b"));
    EXPECT_TRUE(taken.add("a/B"));  // letter case is the caller's to fold
    EXPECT_TRUE(taken.add(""));
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.find("a/b"), 0u);
    EXPECT_EQ(taken.find("a/B"), 1u);
    EXPECT_EQ(taken.find(""), 2u);
    EXPECT_EQ(taken[1], "a/B");

    // Far past the first table: every path keeps its number through the growth.
    TakenPaths many;
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(many.add("world/maps/" + std::to_string(i) + ".adt"));
    for (int i = 0; i < 50000; i += 7) {
        ASSERT_EQ(many.find("world/maps/" + std::to_string(i) + ".adt"), static_cast<size_t>(i));
        ASSERT_FALSE(many.add("world/maps/" + std::to_string(i) + ".adt"));
    }
    EXPECT_EQ(many.find("world/maps/50000.adt"), TakenPaths::npos);
}

TEST(TakenPaths, FindsThePathsThatAreFoldersOfOthers) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<bool> folders;
    };
    const Case cases[] = {
        {{"a", "a/b"}, {true, false}},
        {{"a/b/c", "a/b", "a"}, {false, true, true}},       // every folder on the way, taken in any order
        {{"ab", "abc/d", "a.b/c", "a"}, {false, false, false, false}},  // a shared start is not a folder
        {{"x/y", "x/y.txt", "x/y/z/w"}, {true, false, false}},
        {{"/a", "/a/b"}, {true, false}},
        {{"a", "/a"}, {false, false}},  // a separator at the very start names no folder
        {{"a//b", "a"}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.front());
        TakenPaths taken;
        for (const std::string& path : c.paths) taken.add(path);
        EXPECT_EQ(taken.foldersOfOthers(), c.folders);
    }

    // Enough paths for the search to be split over threads: each folder is found whichever part
    // its file and its contents fall in.
    TakenPaths many;
    std::vector<bool> expected;
    for (int i = 0; i < 30000; ++i) {
        many.add("maps/" + std::to_string(i));
        expected.push_back(i % 1000 == 7);
    }
    for (int i = 7; i < 30000; i += 1000) {
        many.add("maps/" + std::to_string(29999 - i) + "x/" + std::to_string(i) + "/a");
    }
    for (int i = 7; i < 30000; i += 1000) many.add("maps/" + std::to_string(i) + "/inner");
    std::vector<bool> folders = many.foldersOfOthers();
    folders.resize(expected.size());
    EXPECT_EQ(folders, expected);
}
