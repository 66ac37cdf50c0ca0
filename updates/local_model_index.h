#pragma once

// The models an extraction already holds, one entry per model file name: what the model import
// compares the later client's models against. A model under the extraction's `override` folder
// (an earlier import) takes the place of the extracted one of the same name.
//
// Header fields read (little-endian, from at most the first 200 bytes of each file; a file cut
// short reads zeros for what is missing):
//   0x00 magic "MD20"    0x04 version u32
//   0x3C vertex count u32 for version 264 and above, 0x44 for version 263 and below

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

struct LocalModel {
    std::string key;       // the file name lower-cased, without ".m2"; folders are not part of it
    std::string path;      // relative to the root, "/" separators, as spelled on disk, without a
                           // leading `override` folder: the path the later install is asked for
    uint32_t vertexCount = 0;
    std::string filePath;  // the file the entry came from (root joined with its relative path)
};

/// Walks `root` and returns the number of distinct keys. When `out` is given it is cleared and
/// filled with one entry per key in ascending key order. For one key a model under `override`
/// beats one that is not; otherwise the model with more vertices wins, the first met on a tie.
/// Files that cannot be read are left out; a walk error ends the walk; logs nothing.
uint64_t indexLocalModels(const std::string& root, std::vector<LocalModel>* out);

}  // namespace varnu::assets
