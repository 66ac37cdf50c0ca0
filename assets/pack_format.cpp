#include "assets/pack_format.h"

#include <filesystem>
#include <system_error>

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

bool openPack(const std::string& path, std::ifstream& in) {
    // A folder opens as a stream too; it is not a pack.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return false;
    in.open(path, std::ios::binary);
    return in.is_open();
}

}  // namespace varnu::assets
