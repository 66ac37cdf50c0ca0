#include "assets/pack_format.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace varnu::assets {

namespace {

/// What an open file of mode `mode` that is no regular file is, said plainly.
std::string notAFileMessage(mode_t mode) {
    if (S_ISDIR(mode)) return "That is a folder, not a file.";
    if (S_ISFIFO(mode)) return "That is a named pipe, not a file.";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "That is a device, not a file.";
    if (S_ISSOCK(mode)) return "That is a socket, not a file.";
    return "That is not a file.";
}

}  // namespace

std::string packDescriptionName(const std::vector<ZipEntry>& entries) {
    for (const ZipEntry& entry : entries) {
        if (entry.name == kPackDescriptionName) return kPackDescriptionName;
    }
    return kPackDataDescriptionName;
}

bool isAssetMember(const std::string& memberName, const std::string& descriptionName) {
    const bool folder = !memberName.empty() && memberName.back() == '/';
    return !folder && memberName != descriptionName;
}

std::string packDescription(const std::string& name, uint64_t fileCount) {
    return "{\n  \"pack_format\": 1,\n  \"name\": \"" + name + "\",\n  \"file_count\": " + std::to_string(fileCount) +
           "\n}\n";
}

bool packNameFromDescription(const std::string& description, std::string& name) {
    const std::string key = "\"name\":";
    const size_t keyAt = description.find(key);
    if (keyAt == std::string::npos) return false;
    const size_t open = description.find('"', keyAt + key.size());
    if (open == std::string::npos) return false;
    const size_t close = description.find('"', open + 1);
    if (close == std::string::npos) return false;
    name = description.substr(open + 1, close - open - 1);
    return true;
}

OpenedPack::OpenedPack(const std::string& path) {
    // Opened without waiting: a named pipe would wait for a writer, some devices for their line.
    // What the open gave is judged by the descriptor itself, so nothing swapped in after a look
    // by name passes for the file. A terminal opened so never becomes this program's own.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        error_ = kCannotOpenPack;
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        error_ = notAFileMessage(status.st_mode);
        return;
    }
    // A regular file's reads wait for the disk as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error_ = kCannotOpenPack;
        return;
    }
    fd_ = std::move(fd);
}

}  // namespace varnu::assets
