#pragma once

// A folder of another mount bound at a folder of a test's (mount --bind): many worlds lie in
// folders of one disk image, each seen at a place of its own, so that a test mounts one image
// rather than one for each world.

#include <string>

#include "tests/support/mounted_disk.h"

namespace varnu::test {

class BoundFolder : public MountedDisk {
public:
    /// Binds `source` at `folder`.
    BoundFolder(std::string source, std::string folder);
    ~BoundFolder() override;

    bool mountAgain() override;

private:
    std::string source_;
};

}  // namespace varnu::test
