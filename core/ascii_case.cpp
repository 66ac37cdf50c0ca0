/*
 * Lowercases a string byte by byte, folding only ASCII capitals through asciiLower.
 */
#include "core/ascii_case.h"

namespace varnu {

std::string toLower(std::string text) {
    for (char& c : text) c = asciiLower(c);
    return text;
}

}  // namespace varnu
