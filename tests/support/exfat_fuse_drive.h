#pragma once

// An exFAT file system made in an image file and mounted through FUSE (mount.exfat-fuse, of the
// exfat-fuse package; mkfs.exfat comes with exfatprogs) at a folder while the object lives: a
// drive whose files carry neither a birth time nor an inode generation, and whose program is
// asked whatever the kernel does not answer itself. The program runs in the foreground as a
// child of the test with its debug log kept, so a test can count the requests it was sent; it
// dies with the test. As root it mounts a block device only, so the image is attached to a loop
// device that lets go of it once the drive is unmounted. Where the tools, /dev/fuse or a loop
// device are missing, the object says why, and the test skips.
//
//   ExfatFuseDrive drive(dir / "drive.img", dir.mkdir("drive"));
//   if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace varnu::test {

class ExfatFuseDrive {
public:
    /// Makes an exFAT file system of `size` bytes in the new file `image` and mounts it at `folder`.
    ExfatFuseDrive(const std::string& image, std::string folder, uint64_t size = uint64_t(16) << 20);
    ~ExfatFuseDrive();
    ExfatFuseDrive(const ExfatFuseDrive&) = delete;
    ExfatFuseDrive& operator=(const ExfatFuseDrive&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    /// How many requests of the kind `opcode` (as the FUSE log names them: "IOCTL", "OPEN") the
    /// program has been sent so far.
    size_t requests(const std::string& opcode) const;

private:
    bool mount(const std::string& image, uint64_t size);

    std::string folder_;
    std::string log_;
    pid_t program_ = -1;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace varnu::test
