#include "tests/support/mounted_disk.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/wait.h"

namespace varnu::test {

bool unmountFolder(const std::string& folder) {
    bool unmounted = false;
    return waitFor([&] {
               unmounted = ::umount2(folder.c_str(), 0) == 0;
               return unmounted || errno != EBUSY;
           }) &&
           unmounted;
}

bool fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> chunk(64 * 1024, 'f');
    ssize_t written = 0;
    while ((written = ::write(fd, chunk.data(), chunk.size())) > 0) {
    }
    const bool full = written < 0 && errno == ENOSPC;
    return ::close(fd) == 0 && full;
}

}  // namespace varnu::test
