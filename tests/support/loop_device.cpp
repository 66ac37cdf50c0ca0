/*
 * Attaches an image file to a free loop device. The constructor opens the image and
 * /dev/loop-control, asks for a free device number, opens that node and hands it the image with
 * LOOP_CONFIGURE. On success it keeps the device's descriptor. whyNot_ holds the last failure and
 * is cleared on success.
 */
#include "tests/support/loop_device.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace varnu::test {

namespace {

// Another process can take the free device between the question and the claim: ask again.
constexpr int kClaims = 32;

// Call this at once after the failing call, while errno still holds its reason.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool makeImageFile(const std::string& path, uint64_t bytes, std::string& whyNot) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.valid() && ::ftruncate(file.get(), static_cast<off_t>(bytes)) == 0) return true;
    whyNot = failure("cannot make " + path);
    return false;
}

LoopDevice::LoopDevice(const std::string& image) {
    const UniqueFd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid()) {
        whyNot_ = failure("cannot open " + image);
        return;
    }
    const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control.valid()) {
        whyNot_ = failure("no loop devices here (/dev/loop-control)");
        return;
    }
    loop_config config{};
    config.fd = static_cast<uint32_t>(file.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    for (int claim = 0; claim < kClaims; ++claim) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            whyNot_ = failure("no free loop device");
            return;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        UniqueFd device(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!device.valid()) {
            whyNot_ = failure("cannot open " + path);
            // A missing node for that number is retried with a new number; any other open error
            // ends the attempt.
            if (errno == ENOENT) continue;
            return;
        }
        if (::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            device_ = std::move(device);
            path_ = path;
            whyNot_.clear();
            return;
        }
        whyNot_ = failure("cannot attach " + image + " to " + path);
        // EBUSY means another process took the device first, so another free number is asked for.
        if (errno != EBUSY) return;
    }
}

}  // namespace varnu::test
