#include "assets/install/install_buckets.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace varnu::assets;

TEST(InstallBuckets, ANameIsTheInstallsOnlyInItsOwnFormAndBucket) {
    struct Case {
        const char* name;
        uint32_t bucket;
        std::optional<BucketItem> kind;
        size_t number;
    };
    const Case cases[] = {
        {"3.new", 3, BucketItem::Staged, 3},
        {"19.old", 3, BucketItem::Aside, 19},
        {"35.out", 3, BucketItem::TakenOff, 35},
        {"3.dir", 3, BucketItem::Folder, 3},
        {"4.new", 3, std::nullopt, 0},    // another bucket's
        {"03.new", 3, std::nullopt, 0},   // a leading zero: not the name the install gives
        {"3.NEW", 3, std::nullopt, 0},
        {"3.new.x", 3, std::nullopt, 0},
        {".new", 0, std::nullopt, 0},
        {"3", 3, std::nullopt, 0},
        {"x3.new", 3, std::nullopt, 0},
        {"token", 0, std::nullopt, 0},
        {"99999999999.new", 15, std::nullopt, 0},  // more digits than any index
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BucketName> read = readBucketName(c.name, c.bucket);
        ASSERT_EQ(read.has_value(), c.kind.has_value());
        if (!read) continue;
        EXPECT_EQ(read->kind, *c.kind);
        EXPECT_EQ(read->number, c.number);
        EXPECT_EQ(bucketItemName(read->number, read->kind), c.name);
        EXPECT_EQ(bucketName(read->number), std::to_string(c.bucket));
    }
}

TEST(InstallBuckets, WhatTheCleanUpRemovesFollowsThePhase) {
    // While the moves may be under way nothing goes; a file moved aside goes only once the
    // install is finished; what the undo took off a path goes only when proved the staged file.
    EXPECT_EQ(bucketRemoval(BucketItem::Staged, InstallPhase::Moving), BucketRemoval::Kept);
    EXPECT_EQ(bucketRemoval(BucketItem::Aside, InstallPhase::Moving), BucketRemoval::Kept);
    for (const InstallPhase phase : {InstallPhase::Staged, InstallPhase::Finished, InstallPhase::Undone}) {
        EXPECT_EQ(bucketRemoval(BucketItem::Staged, phase), BucketRemoval::Now);
        EXPECT_EQ(bucketRemoval(BucketItem::Folder, phase), BucketRemoval::Now);
        EXPECT_EQ(bucketRemoval(BucketItem::TakenOff, phase), BucketRemoval::WhenProvedStaged);
    }
    EXPECT_EQ(bucketRemoval(BucketItem::Aside, InstallPhase::Finished), BucketRemoval::Now);
    EXPECT_EQ(bucketRemoval(BucketItem::Aside, InstallPhase::Undone), BucketRemoval::Kept);
    EXPECT_EQ(bucketRemoval(BucketItem::Aside, InstallPhase::Staged), BucketRemoval::Kept);
}
