#pragma once

// The one-line refusal of the archive checks: `return refuse(reason, "the BET table is cut short");`

#include <string>

namespace varnu {

/// Puts `text` in `*reason` when the caller asked for a reason; returns false, the refusal.
inline bool refuse(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return false;
}

}  // namespace varnu
