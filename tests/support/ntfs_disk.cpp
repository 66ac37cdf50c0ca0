#include "tests/support/ntfs_disk.h"

namespace varnu::test {

NtfsDisk::NtfsDisk(std::string folder, uint64_t bytes) : FuseDisk(std::move(folder)) {
    // mkntfs takes an image file only when forced; a quick format leaves the image's zeros as they are.
    if (useMounter("ntfs-3g", "ntfs-3g", {"-o", "no_detach"}) && makeImage("mkntfs", "ntfs-3g", {"-q", "-F", "-f"}, bytes)) {
        mountAgain();
    }
}

}  // namespace varnu::test
