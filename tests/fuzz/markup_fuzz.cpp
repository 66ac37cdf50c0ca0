// parseMarkup and the line layout over any text: interface texts come from the output tree. The
// last byte chooses a wrap width (0 for none) and whether long words are split; measuring runs
// without a font (half the size per byte), so only the parser and the layout are under test.

#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "ui/markup_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const std::string text(input.bytes.begin(), input.bytes.end());
    for (const varnu::ui::MarkupRun& run : varnu::ui::parseMarkup(text)) {
        // Text runs are never empty; icon runs have a texture and no text.
        if (run.texture.empty() == run.text.empty()) std::abort();
    }
    const float wrap = static_cast<float>(input.option & 0x7F);
    const bool breakLongWords = (input.option & 0x80) != 0;
    const int lines = varnu::ui::countMarkupLines(text, "", breakLongWords, 10.0f, wrap);
    if ((lines == 0) != text.empty()) std::abort();
    return 0;
}
