/*
 * Asks the kernel to drop the cached dentries and inodes that nothing uses, through one write to
 * its control file.
 */
#include "tests/support/kernel_caches.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnu::test {

bool forgetUnusedFiles(std::string& whyNot) {
    const char* const path = "/proc/sys/vm/drop_caches";
    const UniqueFd control(::open(path, O_WRONLY | O_CLOEXEC));
    // Open and write failures are reported alike, with errno's text.
    if (!control.valid() || ::write(control.get(), "2", 1) != 1) {
        whyNot = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace varnu::test
