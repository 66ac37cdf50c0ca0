#include "tools/archive_handle.h"

#include <utility>

#include <StormLib.h>

#include "storage/storm_error.h"

namespace varnu::tools {

ArchiveHandle::~ArchiveHandle() { close(); }

ArchiveHandle::ArchiveHandle(ArchiveHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

ArchiveHandle& ArchiveHandle::operator=(ArchiveHandle&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool ArchiveHandle::open(const std::string& path, const std::string& listfile, std::string* reason) {
    close();
    HANDLE handle = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &handle) || handle == nullptr) {
        if (reason) *reason = lastStormLibErrorText();
        return false;
    }
    handle_ = handle;
    if (!listfile.empty()) SFileAddListFile(handle_, listfile.c_str());
    return true;
}

void ArchiveHandle::close() {
    if (handle_) SFileCloseArchive(std::exchange(handle_, nullptr));
}

}  // namespace varnu::tools
