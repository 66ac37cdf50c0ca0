/*
 * Indexes the model files under a root by lower-cased file name, keeping one winner per name. Each
 * file found by the walk is probed by readCandidate, which takes the vertex count from the
 * version's offset and strips a leading `override` folder from its relative path. replaces decides
 * between two files of one key, and the std::map yields entries in ascending key order.
 */
#include "updates/local_model_index.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/ascii_case.h"
#include "core/byte_reader.h"
#include "formats/m2/m2_header.h"
#include "updates/model_files.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr size_t kProbeBytes = 200;
constexpr size_t kLaterVertexCount = 0x3C;
constexpr size_t kEarlyVertexCount = 0x44;
constexpr size_t kExtensionLength = 3;  // ".m2"

struct Candidate {
    std::string filePath;
    bool fromOverride = false;
    std::string path;
    uint32_t vertexCount = 0;
};

/// Whether `incoming` takes the place of `held` under one key.
bool replaces(const Candidate& incoming, const Candidate& held) {
    // An override copy wins whatever its vertex count: one with 100 vertices replaces an extracted
    // one with 5000.
    if (incoming.fromOverride != held.fromOverride) return incoming.fromOverride;
    // Strictly greater, so on a tie the held candidate, the first met, stays.
    return incoming.vertexCount > held.vertexCount;
}

/// The candidate a model file makes, or false when it is not an "MD20" file.
bool readCandidate(const fs::path& root, const fs::path& file, Candidate& out) {
    // Zero-filled first, so a file shorter than 200 bytes reads zeros for the missing bytes; the
    // short read is not treated as an error.
    std::array<uint8_t, kProbeBytes> head{};
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (std::memcmp(head.data(), "MD20", 4) != 0) return false;
    const uint32_t version = loadU32LE(head.data() + 4);
    out.vertexCount = loadU32LE(head.data() + (version <= M2Header::kLastVanillaVersion ? kEarlyVertexCount : kLaterVertexCount));

    fs::path relative = file.lexically_relative(root);
    auto component = relative.begin();
    // Only the first component is tested, in any letter case: "Override/world/tree.m2" becomes
    // "world/tree.m2", while "world/override/tree.m2" stays as it is.
    if (component != relative.end() && toLower(component->string()) == "override") {
        fs::path rest;
        for (++component; component != relative.end(); ++component) rest /= *component;
        relative = rest;
        out.fromOverride = true;
    }
    out.path = relative.generic_string();
    out.filePath = file.string();
    return true;
}

}  // namespace

uint64_t indexLocalModels(const std::string& root, std::vector<LocalModel>* out) {
    std::map<std::string, Candidate> winners;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (!isModelFileEntry(*walk)) continue;
        Candidate candidate;
        if (!readCandidate(root, walk->path(), candidate)) continue;
        const std::string name = walk->path().filename().string();
        // The key drops the last three characters, the length of ".m2": "Tree.M2" gives "tree",
        // and folders are ignored, so same-named files anywhere compete.
        std::string key = toLower(name.substr(0, name.size() - kExtensionLength));
        const auto held = winners.find(key);
        if (held == winners.end()) {
            winners.emplace(std::move(key), std::move(candidate));
        } else if (replaces(candidate, held->second)) {
            held->second = std::move(candidate);
        }
    }
    if (out) {
        out->clear();
        for (const auto& [key, winner] : winners) out->push_back({key, winner.path, winner.vertexCount, winner.filePath});
    }
    return winners.size();
}

}  // namespace varnu::assets
