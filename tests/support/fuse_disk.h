#pragma once

// A file system made on an image file and mounted through a FUSE program (exFAT, NTFS, FAT), run
// as a child of the test, which ends with it: unmounting ends the program and mounting again starts
// a new one, as when the disk is unplugged and plugged in. The program runs in the foreground, its
// log kept beside the image, so a test can count the requests the kernel sent it where it logs
// them (what the kernel does not answer itself). Skips (whyNot) without root, /dev/fuse, loop
// devices, or the program's package.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/mounted_disk.h"

namespace varnu::test {

class FuseDisk : public ImageDisk {
public:
    /// Ample for a test's worlds, small enough to make in a few milliseconds.
    static constexpr uint64_t kDefaultBytes = uint64_t(16) << 20;

    ~FuseDisk() override;

    bool unmount() override;
    bool mountAgain() override;

    /// How many requests of the kind `opcode` (as a FUSE debug log names them: "IOCTL", "LINK")
    /// its FUSE programs have been sent since the disk was made, over every mount.
    size_t requests(const std::string& opcode) const;

    /// How many batches of names (READDIR requests) its FUSE programs have been asked for, by the
    /// folder's path on the drive ("/" its root, "/a/b" as it is named now), over every mount:
    /// each folder told by the paths the FUSE library logs as it looks a name up, makes it or
    /// renames it (paths without blanks).
    std::map<std::string, size_t> folderReads() const;

protected:
    explicit FuseDisk(std::string folder) : ImageDisk(std::move(folder)) {}

    /// Finds the FUSE program `mounter` (of the Debian package `package`), which is run as
    /// `mounter` + `options` + the loop device + the folder; false with whyNot when it or FUSE
    /// is missing. Then makeImage, and mountAgain.
    bool useMounter(const std::string& mounter, const std::string& package, std::vector<std::string> options);

private:
    /// Waits for the FUSE program to end, ending it when it does not by itself.
    void reap();

    std::string mounter_;
    std::vector<std::string> options_;
    std::string log_;
    pid_t daemon_ = -1;
};

}  // namespace varnu::test
