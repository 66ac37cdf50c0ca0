// The input as an install's record, left by an install that was cut off: decoded, and when it
// decodes, its places below a target, every one of which must lie below that target.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "assets/install_record.h"

namespace {

const std::string kTarget = "/target";

void mustLieBelowTheTarget(const std::string& path) {
    if (path.compare(0, kTarget.size() + 1, kTarget + "/") != 0 || path.find("/../") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnu::assets;
    InstallRecord record;
    if (!decodeInstallRecord(std::vector<uint8_t>(data, data + size), record)) return 0;
    const std::optional<InstallPlaces> places = installPlaces(record, kTarget);
    if (!places) return 0;
    for (const std::string& folder : places->stagingFolders) mustLieBelowTheTarget(folder);
    for (const std::string& folder : places->folders) mustLieBelowTheTarget(folder);
    for (const InstallPlaces::Move& move : places->moves) {
        mustLieBelowTheTarget(move.staged);
        mustLieBelowTheTarget(move.aside);
        mustLieBelowTheTarget(move.path);
    }
    return 0;
}
