#include "assets/pack_format.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace varnu::assets {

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

OpenedPack::OpenedPack(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // A folder opens too; it is not a pack.
    struct stat status {};
    if (fd_.valid() && (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd_.reset();
}

}  // namespace varnu::assets
