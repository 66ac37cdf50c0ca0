#pragma once

// The names of what waits in an install's bucket folders, and when its clean-up removes each one.
// Move i waits in bucket i % kStagingBuckets of its area's staging folder; folder k of those the
// install makes waits in bucket k % kStagingBuckets of the area of the moves below it:
//
//   <i>.new   the staged file, until it is moved in; removed once the phase is not Moving (Staged,
//             Finished, Undone), without proof: only the install names anything in its buckets
//   <k>.dir   a folder to make, until it is put in place; removed (while empty) likewise
//   <i>.old   the file move i replaced, moved aside; removed only once the install is Finished.
//             Only a move that replaced a file moves one aside, and only once the moves may have
//             begun: under Staged or Undone none waits
//   <i>.out   what the undo took off move i's path, or another program's file a move met there:
//             removed only once proved to be the staged file, and never put back by name
//
// A name is the install's only in that form: the number with no leading zeros, in its own bucket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "assets/install/install_journal.h"

namespace varnu::assets {

/// What a name in a bucket holds.
enum class BucketItem { Staged, Aside, TakenOff, Folder };

/// The name of the bucket folder item `i` (a move, or a folder to make) waits in.
std::string bucketName(size_t i);

/// The name item `i` of the kind `kind` has in its bucket.
std::string bucketItemName(size_t i, BucketItem kind);
inline std::string stagedName(size_t i) { return bucketItemName(i, BucketItem::Staged); }
inline std::string asideName(size_t i) { return bucketItemName(i, BucketItem::Aside); }
inline std::string takenOffName(size_t i) { return bucketItemName(i, BucketItem::TakenOff); }
inline std::string stagedFolderName(size_t k) { return bucketItemName(k, BucketItem::Folder); }

/// A name found in a bucket, read back.
struct BucketName {
    BucketItem kind = BucketItem::Staged;
    size_t number = 0;  // the move's index, or the folder's for Folder
};

/// What `name`, found in bucket folder `bucket`, is: nothing unless it has one of the forms above
/// for a number that waits in that bucket.
std::optional<BucketName> readBucketName(const std::string& name, uint32_t bucket);

/// When the clean-up removes an item of `kind` from the buckets of an install in `phase`.
enum class BucketRemoval {
    Kept,          // the install may still need it
    Now,           // without proof
    WhenProvedStaged,  // only once its identity proves it the move's staged file
};
BucketRemoval bucketRemoval(BucketItem kind, InstallPhase phase);

/// Whether the file `move` replaced may wait moved aside ("<i>.old") in its bucket while the
/// record says `phase`: only for a move that replaced a file, once the moves may have begun
/// (Moving), or are done (Finished).
bool asideMayWait(const InstallMove& move, InstallPhase phase);

}  // namespace varnu::assets
