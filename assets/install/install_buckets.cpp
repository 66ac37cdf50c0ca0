// The names of what waits in an install's buckets, read and written, and when each goes.

#include "assets/install/install_buckets.h"

#include <cstdlib>

namespace varnu::assets {

namespace {

struct Suffix {
    BucketItem kind;
    const char* text;
};

constexpr Suffix kSuffixes[] = {
    {BucketItem::Staged, ".new"},
    {BucketItem::Aside, ".old"},
    {BucketItem::TakenOff, ".out"},
    {BucketItem::Folder, ".dir"},
};

// More digits than any index a record can hold.
constexpr size_t kMostDigits = 10;

}  // namespace

std::string bucketName(size_t i) { return std::to_string(i % kStagingBuckets); }

std::string bucketItemName(size_t i, BucketItem kind) {
    for (const Suffix& suffix : kSuffixes) {
        if (suffix.kind == kind) return std::to_string(i) + suffix.text;
    }
    return std::to_string(i);
}

std::optional<BucketName> readBucketName(const std::string& name, uint32_t bucket) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > kMostDigits) return std::nullopt;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    }
    const size_t number = std::strtoull(name.c_str(), nullptr, 10);
    if (number % kStagingBuckets != bucket) return std::nullopt;
    for (const Suffix& suffix : kSuffixes) {
        // One name a number: "007.new" is nobody's.
        if (name == bucketItemName(number, suffix.kind)) return BucketName{suffix.kind, number};
    }
    return std::nullopt;
}

BucketRemoval bucketRemoval(BucketItem kind, InstallPhase phase) {
    if (phase == InstallPhase::Moving) return BucketRemoval::Kept;
    switch (kind) {
        // A folder left waiting was never put in place (another program's stood there), or the
        // install never came to it.
        case BucketItem::Staged:
        case BucketItem::Folder: return BucketRemoval::Now;
        case BucketItem::Aside: return phase == InstallPhase::Finished ? BucketRemoval::Now : BucketRemoval::Kept;
        // Taken off a path, it could be another program's file that stood there instead.
        case BucketItem::TakenOff: return BucketRemoval::WhenProvedStaged;
    }
    return BucketRemoval::Kept;
}

bool asideMayWait(const InstallMove& move, InstallPhase phase) {
    return move.aside.exists() && (phase == InstallPhase::Moving || phase == InstallPhase::Finished);
}

}  // namespace varnu::assets
