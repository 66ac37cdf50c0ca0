// isLoadableFontFile over any bytes: the check that stands before Dear ImGui's font loader reads
// fonts from the output tree, so it must itself read any bytes safely. What it lets through is
// then built in a child process by loadFontFile (platform_fonts.cpp), not here.

#include "tests/fuzz/fuzz_input.h"
#include "ui/font_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    (void)varnu::ui::isLoadableFontFile(input.bytes.data(), input.bytes.size());
    return 0;
}
