#pragma once

// Names as the drive that holds them sees them. A drive that tells no case apart (FAT, exFAT,
// NTFS made so, a case-folding folder of ext4) takes some names that differ for one file: exFAT
// and NTFS fold them by the up-case table the disk carries, the kernel's FAT also drops the dots
// and blanks a name ends with. No table here can know which: names are first folded broadly
// (driveFoldedName, name_fold.h), and where that joins two, the drive itself is asked (name_questions.h). Such
// a drive holds no name with some characters in it either. And through a program (FUSE) such a
// drive may even hand out one file under two names as two files, whose locks never meet: a path
// is then taken in the case the drive stores, so that every install and save names one folder
// one way.

#include <cstddef>
#include <optional>
#include <string>

namespace varnu::assets {

/// Why a drive that holds only the names Windows takes (DriveTraits::windowsNames), and with
/// `asciiOnly` nothing past ASCII either (DriveTraits::asciiNames), cannot hold `name`: "that
/// drive takes no name with " + the character (or "a control character", or "a character past
/// ASCII") + " in it"; "" when it can.
std::string windowsNameProblem(const std::string& name, bool asciiOnly = false);

/// How many UTF-16 units `name` takes on a drive that keeps its names in UTF-16 (NameForm::Utf16,
/// drive_traits.h): one for each character, two for one past U+FFFF. None when it is not UTF-8,
/// which such a drive cannot turn into UTF-16.
std::optional<size_t> utf16Length(const std::string& name);

/// `path` with each name on it that stands on a drive that tells no case apart, and that no entry
/// of its folder has as typed, written as the entry that the drive takes it for (of the entries
/// the broad fold joins with it, the one the drive found: by identity, or asked of the drive in
/// a scratch folder made in that folder and removed again): so the folder is named as the drive
/// stores it. Links on the way are followed only as an install follows them (trusted_path.h); the
/// rest of the path is kept as typed from the first name that does not stand, whose folder cannot
/// be read, or that is a link another user made (nothing is asked of the drive about that one).
std::string storedCasePath(const std::string& path);

}  // namespace varnu::assets
