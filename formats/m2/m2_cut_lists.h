#pragma once

// What of a model file runs past its end. A file cut short still loads whatever lies wholly
// inside it, but the loader says once which list was cut, so a model missing its second half is
// never taken for a whole one. Lists over the 64 MiB rule or over a count limit are refused for
// their size, not cut, and are not noted here.

#include <cstddef>

namespace varnu {

struct M2LoadContext;

/// The names the loader notes beyond the header's own lists.
constexpr const char* kM2CutTracks = "animation keys";
constexpr const char* kM2CutFootfallTimes = "footfall times";
constexpr const char* kM2CutEmbeddedView = "embedded view";

class M2CutLists {
public:
    /// Notes that `list` (a name for the log, e.g. "vertices") runs past the end of the file.
    void note(const char* list) {
        if (!first_) first_ = list;
        ++count_;
    }
    /// The first list noted, or null when nothing was cut.
    const char* first() const { return first_; }
    size_t count() const { return count_; }

private:
    const char* first_ = nullptr;
    size_t count_ = 0;
};

/// Notes every list named by the header, of those the loader reads, whose records run past the
/// end of the file. The bones are left out: their own Warn line already says when they are cut.
void noteCutHeaderLists(const M2LoadContext& context);

}  // namespace varnu
