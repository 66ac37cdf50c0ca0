// The names and .anim files that come with a later-form M2 model: M2Loader::getSkinPath,
// M2Loader::toM2Path and M2Loader::loadAnim.

#include <string>

#include "core/ascii_case.h"
#include "core/log_line.h"
#include "formats/m2_anim_patch.h"
#include "formats/m2_header.h"
#include "formats/m2_list_budget.h"
#include "formats/m2_loader.h"
#include "formats/m2_reading.h"
#include "formats/m2_track_headers.h"

namespace varnu {

namespace {

// This is appended once the extension is cut off, so "a/b.m2" gives "a/b00.skin".
constexpr const char* kSkinSuffix = "00.skin";
constexpr size_t kOldExtensionLength = 4;  // ".mdx", ".mdl"

// A later-form bone record: 88 bytes, track headers (20 bytes) at 16, 36 and 56.
constexpr uint64_t kBoneSize = 88;
constexpr uint64_t kTranslationHeader = 16;
constexpr uint64_t kRotationHeader = 36;
constexpr uint64_t kScaleHeader = 56;

}  // namespace

std::string M2Loader::getSkinPath(const std::string& modelPath) {
    const size_t dot = modelPath.rfind('.');
    const size_t separator = modelPath.find_last_of("/\\");
    // A dot counts as an extension only after the last separator. So "dir.v2/model" becomes
    // "dir.v2/model00.skin", not "dir00.skin".
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (hasExtension ? modelPath.substr(0, dot) : modelPath) + kSkinSuffix;
}

std::string M2Loader::toM2Path(const std::string& path) {
    // Paths shorter than four characters cannot end in either old extension, so they come back
    // unchanged.
    if (path.size() < kOldExtensionLength) return path;
    // Only the last four characters are lowered for the test, so "X.MDX" becomes "X.m2" and the
    // rest of the path keeps its case.
    const std::string extension = toLower(path.substr(path.size() - kOldExtensionLength));
    if (extension != ".mdx" && extension != ".mdl") return path;
    return path.substr(0, path.size() - kOldExtensionLength) + ".m2";
}

void M2Loader::loadAnim(const std::vector<uint8_t>& modelFile, const std::vector<uint8_t>& animFile,
                        uint32_t sequenceIndex, M2Model& model) {
    // Without a full header or any .anim bytes, nothing is patched and no line is logged.
    if (modelFile.size() < M2Header::kSize || animFile.empty()) return;
    const M2Fields file(modelFile);
    const M2ArrayRef bones = file.pair(M2Header::kBones);
    // sequenceIndex is checked here because the closing Debug line reads
    // model.sequences[sequenceIndex].
    if (!bones.present() || sequenceIndex >= model.sequences.size()) return;

    // Many bone tracks may name the same .anim bytes; what they expand to is bounded like a load.
    M2ListBudget budget = M2ListBudget::forFile(uint64_t(modelFile.size()) + animFile.size());
    // This is handed by reference to every patchTrackFromAnim call, and the final line reports it
    // as the count of patched bone tracks.
    uint32_t patched = 0;
    // The loop walks only the bones that both the loaded model and the header's bone array have.
    // For example, 30 loaded bones and a count of 28 give 28 passes.
    for (uint64_t j = 0; j < model.bones.size() && j < bones.count; ++j) {
        const uint64_t at = bones.offset + kBoneSize * j;
        // A bone record that does not fit in the file is skipped, and the loop goes on to the next
        // index.
        if (!file.holds(at, kBoneSize)) continue;
        M2Bone& bone = model.bones[j];
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + kTranslationHeader), bone.translation, false, budget);
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + kRotationHeader), bone.rotation, true, budget);
        patchTrackFromAnim(sequenceIndex, modelFile, animFile, patched,
                           readLaterTrackHeader(modelFile, at + kScaleHeader), bone.scale, false, budget);
    }
    // Only one Warn line is logged after the loop, however many tracks ran into the budget.
    if (budget.exhausted()) {
        logLine(LogLevel::Warn, "M2: .anim keys exceed ", budget.limit(), " bytes for a ", animFile.size(),
                "-byte .anim file; the rest were left empty");
    }
    logLine(LogLevel::Debug, "Loaded .anim for sequence ", sequenceIndex, " (id=", model.sequences[sequenceIndex].id,
            "): patched ", patched, " bone tracks");
}

}  // namespace varnu
