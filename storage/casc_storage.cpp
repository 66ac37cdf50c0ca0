#include "storage/casc_storage.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "core/ascii_case.h"
#include "core/file_bytes.h"
#include "storage/blte.h"
#include "storage/casc_path_hash.h"

namespace fs = std::filesystem;

namespace varnu {

namespace {

constexpr uint32_t kEntryHeaderBytes = 30;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

/// The folders inside `parent` named `name` in any letter case: the spelling as given first,
/// then the others in name order, so the choice does not depend on the listing order.
std::vector<fs::path> foldersNamed(const fs::path& parent, const std::string& name) {
    std::vector<fs::path> found;
    if (isDirectory(parent / name)) found.push_back(parent / name);
    std::vector<fs::path> others;
    std::error_code error;
    fs::directory_iterator it(parent, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (entry != name && toLower(entry) == name && isDirectory(it->path())) others.push_back(it->path());
    }
    std::sort(others.begin(), others.end());
    found.insert(found.end(), others.begin(), others.end());
    return found;
}

/// The tokens of a build config line; empty when the line is missing.
const std::vector<std::string>& tokensOf(const CascBuildConfig& config, const std::string& key) {
    static const std::vector<std::string> none;
    const auto found = config.find(key);
    return found == config.end() ? none : found->second;
}

std::string dataFileName(uint32_t archive) {
    std::ostringstream name;
    name << "data." << std::setw(3) << std::setfill('0') << archive;
    return name.str();
}

}  // namespace

bool CascStorage::open(const std::string& installDir, std::string* error) {
    // A later client spells its top folder "data" or "Data"; take the first spelling that holds
    // a data folder, and the config folder beside it.
    fs::path top = fs::path(installDir) / "data";
    fs::path data;
    for (const fs::path& candidate : foldersNamed(installDir, "data")) {
        const std::vector<fs::path> inner = foldersNamed(candidate, "data");
        if (!inner.empty()) {
            top = candidate;
            data = inner.front();
            break;
        }
    }
    if (data.empty()) return fail(error, "no data/data directory - is this a Warlords or later install?");
    dataDir = data.string();

    const std::vector<fs::path> configs = foldersNamed(top, "config");
    const std::string configDir = (configs.empty() ? top / "config" : configs.front()).string();
    std::string configText;
    if (!findBuildConfig(configDir, configText)) return fail(error, "no build config under " + configDir);
    buildConfig = parseBuildConfig(configText);

    if (!loadIndexFiles(dataDir, error)) return false;

    CascKey encodingKey{};
    const std::vector<std::string>& encodingLine = tokensOf(buildConfig, "encoding");
    if (encodingLine.size() < 2 || !parseHexKey(encodingLine[1], encodingKey.data()))
        return fail(error, "the build config does not name an encoding file");
    if (!parseEncodingTable(readByEncodingKey(encodingKey, 0), contentToEncoding))
        return fail(error, "the encoding table would not read");

    CascKey rootKey{};
    const std::vector<std::string>& rootLine = tokensOf(buildConfig, "root");
    if (rootLine.empty() || !parseHexKey(rootLine[0], rootKey.data()))
        return fail(error, "the build config does not name a root file");
    const std::vector<uint8_t> rootTable = readByContentKey(rootKey, 0);
    if (rootTable.empty()) return fail(error, "the root table would not read");
    std::string rootError;
    if (!parseRootTable(rootTable, rootEntries, &rootError)) return fail(error, rootError);
    // A root table in a layout this reader does not know yields nothing; an opened storage must
    // have something to read.
    if (rootEntries.empty()) return fail(error, "the root table lists no files in a layout this reader knows");

    buildNameIndex(rootEntries, nameToId);
    opened = true;
    return true;
}

bool CascStorage::loadIndexFiles(const std::string& dataDir, std::string* error) {
    const std::map<int32_t, fs::path> chosen = chooseCascIndexFiles(dataDir);
    if (chosen.empty()) return fail(error, "no index files in " + dataDir);
    for (const auto& [bucket, path] : chosen) parseIndexFile(path);
    if (index.empty()) return fail(error, "the index files in " + dataDir + " list no stored files");
    return true;
}

bool CascStorage::parseIndexFile(const fs::path& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path.string());
    return parseCascIndex(bytes.data(), bytes.size(), index);
}

std::vector<uint8_t> CascStorage::readFile(const std::string& path, size_t maxBytes) {
    const auto name = nameToId.find(cascPathHash(path));
    if (name == nameToId.end()) return {};
    return readFileById(name->second, maxBytes);
}

std::vector<uint8_t> CascStorage::readFileById(uint32_t fileDataId, size_t maxBytes) {
    const auto entry = rootEntries.find(fileDataId);
    if (entry == rootEntries.end()) return {};
    return readByContentKey(entry->second.contentKey, maxBytes);
}

std::vector<uint8_t> CascStorage::readByContentKey(const CascKey& contentKey, size_t maxBytes) {
    const auto encoding = contentToEncoding.find(contentKey);
    if (encoding == contentToEncoding.end()) return {};
    return readByEncodingKey(encoding->second, maxBytes);
}

std::vector<uint8_t> CascStorage::readByEncodingKey(const CascKey& encodingKey, size_t maxBytes) {
    const auto found = index.find(cascIndexKey(encodingKey));
    if (found == index.end()) return {};
    const CascIndexEntry& entry = found->second;
    if (entry.size <= kEntryHeaderBytes) return {};
    CascDataFile* file = dataFile(entry.archive);
    // The index is outside input: an entry must lie inside its data file before a buffer of its
    // stated size is made.
    if (file == nullptr || !rangeFits(entry.offset, entry.size, 1, file->size)) return {};

    std::vector<uint8_t> stored(entry.size);
    file->stream.clear();
    file->stream.seekg(static_cast<std::streamoff>(entry.offset));
    file->stream.read(reinterpret_cast<char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    if (!file->stream || static_cast<size_t>(file->stream.gcount()) != stored.size()) return {};

    // The 30-byte entry header is not needed. A container that decodes only in part says why;
    // such a file reads as missing rather than as a shorter file.
    std::string decodeError;
    std::vector<uint8_t> decoded = decodeBLTE(stored.data() + kEntryHeaderBytes, stored.size() - kEntryHeaderBytes,
                                              maxBytes, &decodeError);
    if (!decodeError.empty()) return {};
    return decoded;
}

CascDataFile* CascStorage::dataFile(uint32_t archive) {
    const auto cached = dataFiles.find(archive);
    if (cached != dataFiles.end()) return cached->second.get();

    // A folder opens as a stream too, with a nonsensical size.
    const fs::path path = fs::path(dataDir) / dataFileName(archive);
    std::error_code statusError;
    if (!fs::is_regular_file(path, statusError)) return nullptr;
    auto file = std::make_shared<CascDataFile>();
    file->stream.open(path, std::ios::binary);
    if (!file->stream) return nullptr;
    file->stream.seekg(0, std::ios::end);
    const std::streamoff size = file->stream.tellg();
    if (size < 0) return nullptr;
    file->size = static_cast<uint64_t>(size);
    return dataFiles.emplace(archive, std::move(file)).first->second.get();
}

}  // namespace varnu
