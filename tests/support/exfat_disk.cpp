/*
 * Makes an exFAT disk by choosing the FUSE mounter with -d, making its image, and mounting only
 * when both succeed.
 */
#include "tests/support/exfat_disk.h"

namespace varnu::test {

ExfatDisk::ExfatDisk(std::string folder, uint64_t bytes) : FuseDisk(std::move(folder)) {
    if (useMounter("mount.exfat-fuse", "exfat-fuse", {"-d"}) && makeImage("mkfs.exfat", "exfatprogs", {}, bytes)) {
        mountAgain();
    }
}

}  // namespace varnu::test
