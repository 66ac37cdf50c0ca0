#include "tests/support/fat_disk.h"

namespace varnu::test {

FatDisk::FatDisk(std::string folder, uint64_t bytes) : FuseDisk(std::move(folder)) {
    // Debugging keeps it in the foreground, where the disk ends it; "rw+" is its way to write.
    if (useMounter("fusefat", "fusefat", {"-d", "-o", "rw+"}) && makeImage("mkfs.fat", "dosfstools", {}, bytes)) {
        mountAgain();
    }
}

}  // namespace varnu::test
