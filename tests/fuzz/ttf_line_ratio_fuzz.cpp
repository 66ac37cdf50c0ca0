// ttfLineRatio over any bytes: a font file from the output tree may be damaged or not a font.
// Whatever it reads, the ratio is 1 or inside the accepted range.

#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"
#include "ui/font_line_ratio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const float ratio = varnu::ui::ttfLineRatio(input.bytes.data(), input.bytes.size());
    if (ratio != 1.0f && !(ratio >= varnu::ui::kMinFontLineRatio && ratio <= varnu::ui::kMaxFontLineRatio)) {
        std::abort();
    }
    return 0;
}
