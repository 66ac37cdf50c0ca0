/*
 * Small checks the model updates apply while walking an extraction folder: which entries are model
 * files, which model bytes are in the later format, and where a model's first skin lives.
 */
#include "updates/model_files.h"

#include <cstring>
#include <system_error>

#include "core/ascii_case.h"
#include "core/byte_reader.h"
#include "formats/m2/m2_header.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

// The header size needed before the version can be read.
constexpr size_t kMinModelBytes = 136;

}  // namespace

bool isModelFileEntry(const fs::directory_entry& entry) {
    std::error_code error;
    // An error from the status query counts as not a file.
    if (!entry.is_regular_file(error)) return false;
    const std::string name = entry.path().filename().string();
    if (name.size() >= 2 && name.compare(0, 2, "._") == 0) return false;
    return toLower(entry.path().extension().string()) == ".m2";
}

bool isLaterModelFile(const std::vector<uint8_t>& model) {
    return model.size() >= kMinModelBytes && std::memcmp(model.data(), "MD20", 4) == 0 &&
           loadU32LE(model.data() + 4) > M2Header::kLastVanillaVersion;
}

fs::path firstSkinPath(const fs::path& model) {
    return model.parent_path() / (model.stem().string() + "00.skin");
}

}  // namespace varnu::assets
