#pragma once

// How the model updates tell model files and their companions apart in an extraction folder.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace varnu::assets {

/// True for a walk entry that is a model file: a regular file (a link counts as what it points
/// to) whose extension is ".m2" in any letter case and whose name does not begin with "._" (the
/// resource-fork stand-ins that copies from a Mac leave beside each file).
bool isModelFileEntry(const std::filesystem::directory_entry& entry);

/// True when `model` holds at least 136 bytes (its header up to the texture lookup), begins with
/// "MD20" and has a version (u32 at 4) above 263: the models whose textures the updates read.
bool isLaterModelFile(const std::vector<uint8_t>& model);

/// The first skin of the model file at `model`: its stem, in the case it has on disk, followed
/// by "00.skin", in the same folder.
std::filesystem::path firstSkinPath(const std::filesystem::path& model);

}  // namespace varnu::assets
