#pragma once

// Reads M2 model files (magic "MD20"): the vanilla form up to version 263, whose header is 324
// bytes and whose first view (triangles and batches) is inside the file, and the later form
// from version 264, whose header is 304 bytes and whose views live in .skin files. The layouts
// are written down beside each step: m2_header.h, m2_sequences.h, m2_footfall.h, m2_bones.h,
// m2_colors.h, m2_texture_transforms.h, m2_attachments.h, m2_cameras.h, m2_particles.h,
// m2_ribbons.h, m2_vanilla_view.h, m2_track_headers.h; the .skin file's below.
//
// Every array named by a count/offset pair is read when both are non-zero, it takes at most
// 64 MiB and the file holds it (m2_reading.h); otherwise it stays empty without a message. Bad
// content never makes the loader throw: only a header it cannot read ends a load early.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/m2/m2_model.h"

namespace varnu {

class M2Loader {
public:
    /// The model in `data`, the whole file. A buffer of fewer than 60 bytes, a magic other than
    /// "MD20", or a later version with fewer than 304 bytes gives the fresh record and an Error
    /// line; anything else loads as far as the file allows.
    static M2Model load(const std::vector<uint8_t>& data);

    /// `value`, or `cap` with a Warn line naming `fieldName` when the value is greater.
    static uint32_t capHeaderCount(uint32_t value, uint32_t cap, const std::string& fieldName);

    // .skin file (little-endian; a pair is a uint32 count then a uint32 offset from the start of
    // the file), 48-byte header:
    //   0 magic "SKIN", 4 vertex lookup pair (uint16, indices into the model's vertices),
    //   12 triangle pair (uint16, indices into the vertex lookup), 20 a pair not read,
    //   28 submesh pair (48-byte records), 36 texture unit pair (24-byte records), 44 a uint32
    //   not read. Records: see m2_view.h.

    /// Replaces `model.indices` with the skin's triangles resolved into indices of
    /// `model.vertices` (which must be loaded), and, when the skin names texture units,
    /// `model.batches` with one batch per unit. An index that points outside the lookup or the
    /// vertices becomes 0, and a batch whose index range passes the end of the indices is
    /// emptied; both are counted in a Warn line. A list beyond 64 MiB is empty.
    /// False, with an Error line and the model untouched, for fewer than 48 bytes or a magic
    /// other than "SKIN"; false, with a Warn line naming the list, for a skin cut short (a list
    /// it names runs past its end).
    static bool loadSkin(const std::vector<uint8_t>& skin, M2Model& model);

    /// The name of the model's first skin file: the path without the extension of its last
    /// component, followed by "00.skin". "Creature/Bear/Bear.m2" gives "Creature/Bear/Bear00.skin".
    static std::string getSkinPath(const std::string& modelPath);

    /// The ".m2" name of an older model file name ending in ".mdx" or ".mdl" (in any case);
    /// any other path comes back unchanged.
    static std::string toM2Path(const std::string& path);

    /// Fills, in each bone's translation, rotation and scale track, the keys of sequence
    /// `sequenceIndex` that the model keeps in an .anim file. `modelFile` is the later-form file
    /// `model` was loaded from; its bone records' track headers name times and keys inside
    /// `animFile`, which has no header of its own. Key sets already filled are kept, so a
    /// second call changes nothing. Reports nothing but a Debug line with the number of tracks
    /// filled; a file too short for a header, an empty .anim file or a sequence index outside
    /// the model's sequences does nothing.
    static void loadAnim(const std::vector<uint8_t>& modelFile, const std::vector<uint8_t>& animFile,
                         uint32_t sequenceIndex, M2Model& model);
};

}  // namespace varnu
