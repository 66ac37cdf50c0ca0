/*
 * Replaces local models with richer later-format ones read from a ModelSource. importLaterModels
 * indexes the local models, filters them by a category prefix and hands each one to a single
 * Importer. The Importer probes the later model, requires it to beat the local vertex count with
 * no emitters, gathers skins, display files, textures and animations into a Bundle, and writes
 * them together. Texture keys already written or known missing are remembered across models within
 * one call. Models that are not clearly better are checked as earlier imports under the override
 * folder, then kept, completed with display files or removed.
 */
#include "updates/model_import.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "core/ascii_case.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "formats/m2/m2_reading.h"
#include "storage/model_source.h"
#include "tools/output_paths.h"
#include "updates/later_model_file.h"
#include "updates/local_model_index.h"
#include "updates/model_files.h"
#include "updates/model_textures.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

// Only this many leading bytes are read for the probe; the whole file (read with size 0) is
// fetched only after the vertex and emitter tests pass.
constexpr size_t kProbeBytes = 4096;
constexpr uint32_t kFewestReplacedVertices = 20;  // smaller local models are never replaced
constexpr float kSameModelTolerance = 1.1f;       // counts within a tenth: the same mesh
// Written over the version field of every model that is taken.
constexpr uint32_t kTakenVersion = 264;
constexpr uint32_t kSkinsByName = 4;
// Caps the fallback walk of the sequence table, whatever count the header claims.
constexpr uint32_t kMaxSequences = 4096;
constexpr uint32_t kSequenceCount = 0x1C;
constexpr uint32_t kSequenceTable = 0x20;
constexpr uint32_t kSequenceBytes = 64;
constexpr uint32_t kSequenceFlags = 12;
// A flag bit in the sequence record at kSequenceFlags.
constexpr uint32_t kKeysInModel = 0x20;  // a sequence whose keys need no .anim file
constexpr uint64_t kProgressEvery = 20;

// n = 3 gives "03.skin".
std::string skinSuffix(size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%02zu.skin", n);
    return text;
}

// Animation 12 with sub-animation 3 gives "0012-03.anim".
std::string animationSuffix(unsigned animationId, unsigned subAnimationId) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u.anim", animationId, subAnimationId);
    return text;
}

/// The later model is clearly better: more vertices than the local count times the factor, in
/// 32-bit floats. A factor of 0 or less turns the rule off.
bool isBetter(uint32_t local, uint32_t later, float factor) {
    // Written as !(factor > 0) so that a NaN factor also turns the rule off.
    if (!(factor > 0.0f)) return true;
    if (local < kFewestReplacedVertices) return false;
    const float scaled = static_cast<float>(local) * factor;
    // With local 1000 and factor 1.5, the later model must have more than 1500 vertices: 1501 is
    // better, 1500 is not.
    return scaled < static_cast<float>(later);
}

/// The two counts differ by more than a tenth either way: not the same mesh.
bool farApart(uint32_t local, uint32_t later) {
    const float here = static_cast<float>(local), there = static_cast<float>(later);
    const float hereScaled = here * kSameModelTolerance, thereScaled = there * kSameModelTolerance;
    // 1000 and 1050 are the same mesh; 1000 and 1200 are far apart, since 1200 > 1100.
    return here > thereScaled || there > hereScaled;
}

struct FileToWrite {
    std::string path;
    std::vector<uint8_t> bytes;
};

/// What a later model brings besides itself.
struct Bundle {
    std::vector<FileToWrite> skins;       // skin 0 first, as found
    std::vector<FileToWrite> animations;
    DisplayCheck check;                   // not ok and empty when no check was made
    std::vector<NamedFile> textures;      // names as the model spells them
    std::vector<uint64_t> clear;          // texture entries whose names are cleared
};

/// Writes every companion and then the model, all or nothing: each goes to a temporary file
/// first, and only once all of them are whole are they renamed into place, the model last. So a
/// failure never leaves new skins beside the old model or a new model without its skins.
bool writeModelWithCompanions(const Bundle& bundle, const std::string& target, const std::vector<uint8_t>& model) {
    // Holds every prepared file until all writes succeed; commits start only after that.
    std::vector<std::unique_ptr<AtomicFile>> pending;
    auto prepare = [&pending](const std::string& path, const std::vector<uint8_t>& bytes) {
        pending.push_back(std::make_unique<AtomicFile>(path));
        return pending.back()->write(bytes);
    };
    for (const FileToWrite& file : bundle.skins) {
        if (!prepare(file.path, file.bytes)) return false;
    }
    for (const FileToWrite& file : bundle.animations) {
        if (!prepare(file.path, file.bytes)) return false;
    }
    // Prepared last, so it is also committed last.
    if (!prepare(target, model)) return false;
    for (const auto& file : pending) {
        if (!file->commit()) return false;
    }
    return true;
}

// Holds the settings and caches for one run. consider is called once per local model in index
// order, and counts_ collects the outcomes.
class Importer {
public:
    Importer(ModelSource& source, const std::string& indexRoot, const std::string& writeRoot, const LogSink& log,
             float factor)
        : source_(source),
          indexRoot_(indexRoot),
          writeRoot_(writeRoot),
          overrideDir_(fs::path(writeRoot) / "override"),
          log_(log),
          factor_(factor),
          displays_(loadCreatureDisplays(indexRoot)) {}

    void consider(const LocalModel& local);
    const ImportCounts& counts() const { return counts_; }

private:
    void say(const std::string& line) const {
        if (log_) log_(line);
    }
    void lookAfterEarlierImport(const LocalModel& local, uint32_t laterVertices);
    void findSkins(const LaterModelFile& later, const std::string& sourceStem, const fs::path& folder,
                   const std::string& stem, Bundle& bundle);
    void findTextures(const std::vector<std::string>& names, const std::vector<uint64_t>& named, Bundle& bundle);
    void findAnimations(const LaterModelFile& later, const std::string& sourceStem, const fs::path& folder,
                        const std::string& stem, Bundle& bundle);
    void write(const std::string& target, std::vector<uint8_t>& model, const Bundle& bundle);

    ModelSource& source_;
    const std::string indexRoot_;
    const std::string writeRoot_;
    const fs::path overrideDir_;
    // A reference, so the LogSink passed in must outlive the importer.
    const LogSink& log_;
    const float factor_;
    // Loaded once at construction and shared by every display check.
    const CreatureDisplays displays_;
    ImportCounts counts_;
    std::set<std::string> written_;  // texture keys written in this call
    std::set<std::string> lacking_;  // texture keys the later installation lacks
};

void Importer::consider(const LocalModel& local) {
    LaterModelProbe probe;
    // A model the probe rejects is skipped without being counted.
    if (!probeLaterModel(source_.read(local.path, kProbeBytes), probe)) return;
    if (!isBetter(local.vertexCount, probe.vertexCount, factor_)) {
        ++counts_.noBetter;
        // A model that is not clearly better may still be an earlier import that needs checking.
        lookAfterEarlierImport(local, probe.vertexCount);
        return;
    }
    if (probe.ribbonEmitters != 0 || probe.particleEmitters != 0) {
        ++counts_.withParticles;
        return;
    }
    LaterModelFile later;
    if (!readLaterModelFile(source_.read(local.path, 0), later)) return;
    // A path that would leave the write root gives no target, and the model is skipped.
    const auto target = tools::containedPath(writeRoot_, local.path);
    if (!target) return;
    const fs::path targetPath(*target);
    const std::string stem = targetPath.stem().string();
    const fs::path folder = targetPath.parent_path();
    // The index only takes names ending in ".m2", in any case.
    const std::string sourceStem = local.path.substr(0, local.path.size() - 3);

    // The notWhole counters record where a bundle falls short, in the order checked: C for skins,
    // D for display rows, A for unnamed textures, B for missing textures.
    Bundle bundle;
    findSkins(later, sourceStem, folder, stem, bundle);
    if (bundle.skins.empty()) {
        ++counts_.notWholeC;
        return;
    }
    const std::vector<uint8_t>& firstSkin = bundle.skins.front().bytes;
    // Slots come from skin 0; a non-empty result means display rows must pass before the model is
    // taken.
    const std::vector<int32_t> slots = creatureSkinSlots(firstSkin, later.model);
    if (!slots.empty()) {
        bundle.check = checkDisplayRows(displays_, source_, indexRoot_, overrideDir_, local.path, slots);
        if (!bundle.check.ok) {
            ++counts_.notWholeD;
            say("    " + local.path + " not taken: " + bundle.check.reason);
            return;
        }
    }
    std::vector<uint64_t> named, unnamed;
    const std::vector<std::string> names = readTextureNames(later.model, &unnamed, named);
    // Unnamed texture entries matter only if skin 0 actually draws one of them.
    if (!unnamed.empty() && skinDrawsTexture(firstSkin, later.model, unnamed)) {
        ++counts_.notWholeA;
        return;
    }
    findTextures(names, named, bundle);
    // Missing textures block the import only when skin 0 draws them; otherwise their names are
    // blanked in write.
    if (!bundle.clear.empty() && skinDrawsTexture(firstSkin, later.model, bundle.clear)) {
        ++counts_.notWholeB;
        return;
    }
    findAnimations(later, sourceStem, folder, stem, bundle);
    write(*target, later.model, bundle);
}

void Importer::findSkins(const LaterModelFile& later, const std::string& sourceStem, const fs::path& folder,
                         const std::string& stem, Bundle& bundle) {
    for (size_t n = 0; n < later.skinFileIds.size(); ++n) {
        std::vector<uint8_t> skin = source_.readById(later.skinFileIds[n]);
        // The suffix uses the id's index, so skin 2 keeps "02.skin" even when an earlier id gives
        // nothing.
        if (!skin.empty()) bundle.skins.push_back({(folder / (stem + skinSuffix(n))).string(), std::move(skin)});
    }
    if (!bundle.skins.empty()) return;
    // A source without file data ids (MPQ), or a model without them: skins go by name.
    for (size_t n = 0; n < kSkinsByName; ++n) {
        std::vector<uint8_t> skin = source_.read(sourceStem + skinSuffix(n), 0);
        if (!skin.empty()) bundle.skins.push_back({(folder / (stem + skinSuffix(n))).string(), std::move(skin)});
    }
}

void Importer::findTextures(const std::vector<std::string>& names, const std::vector<uint64_t>& named,
                            Bundle& bundle) {
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string key = tools::outputRelativePath(names[k]);
        // Written earlier in this run, so nothing is fetched and the name stays.
        if (written_.count(key)) continue;
        if (lacking_.count(key)) {
            // named[k] is the texture entry that goes with names[k].
            bundle.clear.push_back(named[k]);
            continue;
        }
        // A name that would leave the extraction is neither asked for nor written: it counts
        // as a texture the later installation lacks.
        std::vector<uint8_t> bytes;
        if (tools::containedPath(writeRoot_, key)) bytes = source_.read(names[k], 0);
        if (!bytes.empty()) {
            bundle.textures.push_back({names[k], std::move(bytes)});
            continue;
        }
        // Remembered so that later models skip the read and clear the name at once.
        lacking_.insert(key);
        bundle.clear.push_back(named[k]);
        say("    texture not in this install: " + names[k]);
    }
}

void Importer::findAnimations(const LaterModelFile& later, const std::string& sourceStem, const fs::path& folder,
                              const std::string& stem, Bundle& bundle) {
    for (const AnimationFileId& entry : later.animationFiles) {
        // An id of 0 has no file to read.
        if (entry.fileDataId == 0) continue;
        std::vector<uint8_t> bytes = source_.readById(entry.fileDataId);
        if (bytes.empty()) continue;
        const std::string suffix = animationSuffix(entry.animationId, entry.subAnimationId);
        bundle.animations.push_back({(folder / (stem + suffix)).string(), std::move(bytes)});
    }
    // The sequence table is used only when no animation came by id.
    if (!bundle.animations.empty()) return;

    const M2Fields model(later.model);
    const uint32_t count = model.u32(kSequenceCount);
    const uint32_t table = model.u32(kSequenceTable);
    for (uint32_t i = 0; i < count && i < kMaxSequences; ++i) {
        // 64-bit arithmetic, so a large table offset plus the index times 64 cannot wrap.
        const uint64_t at = uint64_t(table) + uint64_t(kSequenceBytes) * i;
        // Stops at the first record that does not fit inside the model.
        if (!model.holds(at, kSequenceBytes)) break;
        if (model.u32(at + kSequenceFlags) & kKeysInModel) continue;
        // The animation id and sub-animation id are the u16 values at the start of the record and
        // 2 bytes in.
        const std::string suffix = animationSuffix(model.u16(at), model.u16(at + 2));
        std::vector<uint8_t> bytes = source_.read(sourceStem + suffix, 0);
        if (!bytes.empty()) bundle.animations.push_back({(folder / (stem + suffix)).string(), std::move(bytes)});
    }
}

void Importer::write(const std::string& target, std::vector<uint8_t>& model, const Bundle& bundle) {
    // 264 in little-endian order, written into the four version bytes at offset 4.
    const uint8_t version[4] = {uint8_t(kTakenVersion), uint8_t(kTakenVersion >> 8), 0, 0};
    std::copy(version, version + 4, model.begin() + 4);
    // Names are cleared before writing, so the model on disk never points at a missing texture.
    for (uint64_t index : bundle.clear) clearTextureName(model, index);
    // If the model and its companions fail, nothing is counted and no display files or textures
    // are written.
    if (!writeModelWithCompanions(bundle, target, model)) return;
    counts_.textureNamesCleared += bundle.clear.size();
    writeFileList(overrideDir_, bundle.check.files, counts_);
    for (const NamedFile& texture : bundle.textures) {
        const std::string key = tools::outputRelativePath(texture.name);
        // Each texture is written on its own. The key is marked written even if its path is
        // refused or the write fails, so it is not fetched again.
        if (const auto path = tools::containedPath(writeRoot_, key)) writeFileAtomically(*path, texture.bytes);
        written_.insert(key);
    }
    ++counts_.taken;
    // Logs progress every 20 taken models.
    if (counts_.taken % kProgressEvery == 0) say("    " + std::to_string(counts_.taken) + " models converted");
}

void Importer::lookAfterEarlierImport(const LocalModel& local, uint32_t laterVertices) {
    // Only models under `override` are earlier imports; the test comes first, as it costs no read.
    std::error_code error;
    // Fails, or starts with "..", for a file outside the override folder.
    const fs::path relative = fs::relative(local.filePath, overrideDir_, error);
    if (error || relative.empty() || *relative.begin() == "..") return;
    const std::vector<uint8_t> model = readFileBytes(local.filePath);
    const std::vector<uint8_t> skin = readFileBytes(firstSkinPath(local.filePath).string());
    // Both files must be present and the model must be in the later format; otherwise the model is
    // left alone.
    if (!isLaterModelFile(model) || skin.empty()) return;
    const std::vector<int32_t> slots = creatureSkinSlots(skin, model);
    if (slots.empty()) return;

    // Equal counts mean the same model, so its display rows are checked again: failing rows remove
    // it, and missing files are written.
    if (local.vertexCount == laterVertices) {
        DisplayCheck check = checkDisplayRows(displays_, source_, indexRoot_, overrideDir_, local.path, slots);
        if (!check.ok) {
            removeEarlierImport(local.filePath, counts_.earlierImportsRemoved, log_, local.path, check.reason);
        } else if (!check.files.empty()) {
            writeFileList(overrideDir_, check.files, counts_);
            ++counts_.earlierImportsDressed;
        }
    } else if (farApart(local.vertexCount, laterVertices)) {
        removeEarlierImport(local.filePath, counts_.earlierImportsRemoved, log_, local.path,
                            "not the later client's model at this path (" + std::to_string(local.vertexCount) +
                                " vertices here, " + std::to_string(laterVertices) +
                                " in the later install), so the skins named for this path do not fit it");
    }
}

}  // namespace

void writeFileList(const fs::path& root, const std::vector<NamedFile>& files, ImportCounts& counts) {
    for (const NamedFile& file : files) {
        // Names that would leave `root` are skipped; only successful writes are counted.
        const auto path = tools::containedPath(root.string(), file.name);
        if (path && writeFileAtomically(*path, file.bytes)) ++counts.creatureSkinsBrought;
    }
}

ImportCounts importLaterModels(ModelSource& source, const std::string& indexRoot, const std::string& writeRoot,
                               const std::string& category, const LogSink& log, float factor,
                               const std::atomic<bool>* stop) {
    std::vector<LocalModel> locals;
    indexLocalModels(indexRoot, &locals);
    if (log) log("    " + std::to_string(locals.size()) + " models already here to compare against");
    const std::string prefix = toLower(category);
    Importer importer(source, indexRoot, writeRoot, log, factor);
    for (const LocalModel& local : locals) {
        // Checked between models, so a consider already running finishes first.
        if (stop && stop->load()) break;
        // A case-insensitive prefix match on the index path; an empty category takes every model.
        if (toLower(local.path).compare(0, prefix.size(), prefix) != 0) continue;
        importer.consider(local);
    }
    return importer.counts();
}

}  // namespace varnu::assets
