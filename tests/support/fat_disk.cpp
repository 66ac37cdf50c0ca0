#include "tests/support/fat_disk.h"

namespace varnu::test {

FatDisk::FatDisk(std::string folder, uint64_t bytes) : FuseDisk(std::move(folder)) {
    // "rw+" writes: fusefat mounts read-only unless told so.
    if (useMounter("fusefat", "fusefat", {"-f", "-o", "rw+"}) && makeImage("mkfs.vfat", "dosfstools", {}, bytes)) {
        mountAgain();
    }
}

}  // namespace varnu::test
