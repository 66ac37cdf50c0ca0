#pragma once

// Separable Lanczos-3 resizing of RGBAImage values and the mip chain built with it.
//
// One pass resamples along one axis. For destination position i of D, with S source positions:
// ratio = S / D; when shrinking (ratio > 1) the kernel is stretched by ratio (scale = ratio,
// support = 3 ratio), else scale = 1 and support = 3. The taps k run from
// floor(centre - support) to ceil(centre + support) around centre = (i + 0.5) ratio - 0.5, each
// with weight L((k - centre) / scale), where L(x) = sinc(x) sinc(x / 3) for |x| < 3 and
// sinc(t) = sin(pi t) / (pi t). A tap reads the source at k clamped into 0..S - 1, so edge
// pixels repeat. All four channels are weighted alike (colour is not weighted by alpha); each
// is the weighted sum over the weight sum, clamped and rounded into a byte.

#include <cstdint>
#include <vector>

#include "updates/rgba_image.h"

namespace varnu::assets {

/// Resamples `source` along one axis into `destination`, which is already sized (and
/// zero-filled). A horizontal pass maps the source width to the destination width over the
/// rows; a vertical pass the heights over the columns. The images must agree in the other
/// dimension; nothing happens when they do not or either is not valid.
void lanczosPass(const RGBAImage& source, RGBAImage& destination, bool horizontal);

/// `source` resized to width x height: a horizontal pass, then a vertical one. The empty image
/// when the source is not valid or a side is below 1.
RGBAImage resizeLanczos(const RGBAImage& source, int32_t width, int32_t height);

/// `source` at half its size (each side at least 1).
RGBAImage halveImage(const RGBAImage& source);

/// The mip chain of `top`, largest first, down to 1 x 1: each level is the one before resized to
/// half (each side at least 1) and, when the top's coverage at `threshold` lies strictly between
/// 0 and 1, matched to that coverage. Empty when the top is not valid.
std::vector<RGBAImage> buildMipChain(RGBAImage top, float threshold);

}  // namespace varnu::assets
