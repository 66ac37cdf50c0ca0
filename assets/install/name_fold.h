#pragma once

// Names folded as broadly as any drive that tells no case apart may fold them, and the shape of a
// name that no drive's folding changes. Pure text: the code that asks a drive about names and the
// code that changes the file system both take from here, and this takes from neither.

#include <string>

namespace varnu::assets {

/// `name` (one component, UTF-8) folded broadly enough that any two names a drive may take for
/// one fold alike: each letter turned into the smallest code point that Unicode's case mappings
/// join it with (through its capital, small and title forms, as glibc's C.UTF-8 tables have
/// them: so µ, μ and Μ, ı, I and i, ſ, s and S, K and the Kelvin sign fold alike), and the dots
/// and blanks it ends with dropped. Bytes that are no UTF-8 stay as they are. It folds alike many
/// names a drive keeps apart, which only the drive can tell (name_questions.h).
std::string driveFoldedName(const std::string& name);

/// What of `name` no drive's folding changes: each run of letters (ASCII or not, composed or
/// not) written as one '*', every other ASCII character as it is, without the dots and blanks it
/// ends with. Any two names a drive takes for one, for whatever letter its tables fold, have one
/// shape; most names that differ only in digits do not.
std::string driveNameShape(const std::string& name);

}  // namespace varnu::assets
