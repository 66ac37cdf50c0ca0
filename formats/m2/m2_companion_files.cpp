// The names and .anim files that come with a later-form M2 model: M2Loader::getSkinPath,
// M2Loader::toM2Path and M2Loader::loadAnim.

#include <string>

#include "core/ascii_case.h"
#include "core/log_line.h"
#include "formats/m2/m2_anim_patch.h"
#include "formats/m2/m2_bones.h"
#include "formats/m2/m2_header.h"
#include "formats/m2/m2_list_budget.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

namespace {

// Appended after the extension is cut; e.g. "Creature/Wolf.m2" gives "Creature/Wolf00.skin".
constexpr const char* kSkinSuffix = "00.skin";
constexpr size_t kOldExtensionLength = 4;  // ".mdx", ".mdl"

}  // namespace

std::string M2Loader::getSkinPath(const std::string& modelPath) {
    const size_t dot = modelPath.rfind('.');
    const size_t separator = modelPath.find_last_of("/\\");
    // A dot counts only after the last separator, so "dir.v2/model" is kept whole and gives
    // "dir.v2/model00.skin".
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (hasExtension ? modelPath.substr(0, dot) : modelPath) + kSkinSuffix;
}

std::string M2Loader::toM2Path(const std::string& path) {
    if (path.size() < kOldExtensionLength) return path;
    // The extension is compared without regard to case, so "Tree.MDX" becomes "Tree.m2"; any other
    // path comes back unchanged.
    const std::string extension = toLower(path.substr(path.size() - kOldExtensionLength));
    if (extension != ".mdx" && extension != ".mdl") return path;
    return path.substr(0, path.size() - kOldExtensionLength) + ".m2";
}

void M2Loader::loadAnim(const std::vector<uint8_t>& modelFile, const std::vector<uint8_t>& animFile,
                        uint32_t sequenceIndex, M2Model& model) {
    // A file shorter than the header cannot hold the bone pair, and an empty .anim has nothing to
    // give.
    if (modelFile.size() < M2Header::kSize || animFile.empty()) return;
    const M2Fields file(modelFile);
    const M2ArrayRef bones = file.pair(M2Header::kBones);
    if (!bones.present() || sequenceIndex >= model.sequences.size()) return;

    // Many bone tracks may name the same .anim bytes; what they expand to is bounded like a load.
    M2ListBudget budget = M2ListBudget::forFile(uint64_t(modelFile.size()) + animFile.size());
    // Only the later layout is used, as .anim keys are found through later-form bone records.
    const M2BoneLayout& layout = kM2LaterBoneLayout;
    uint32_t patched = 0;
    // Runs to the shorter of the loaded bones and the file's bone count; a bone record outside the
    // file is skipped.
    for (uint64_t j = 0; j < model.bones.size() && j < bones.count; ++j) {
        const uint64_t at = bones.offset + layout.size * j;
        if (!file.holds(at, layout.size)) continue;
        M2Bone& bone = model.bones[j];
        // Translation and scale are three floats and rotation is packed quaternions; all three
        // calls share one budget and one patched count.
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + layout.translation), bone.translation, false, budget);
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + layout.rotation), bone.rotation, true, budget);
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + layout.scale), bone.scale, false, budget);
    }
    // Tracks that could not be charged once the budget ran out stay empty; this is reported once,
    // after the loop.
    if (budget.exhausted()) {
        logLine(LogLevel::Warn, "M2: .anim keys exceed ", budget.limit(), " bytes for a ", animFile.size(),
                "-byte .anim file; the rest were left empty");
    }
    // The index was checked against model.sequences on entry, so it is in range here.
    logLine(LogLevel::Debug, "Loaded .anim for sequence ", sequenceIndex, " (id=", model.sequences[sequenceIndex].id,
            "): patched ", patched, " bone tracks");
}

}  // namespace varnu
