#pragma once

// Where a pack member installs. Member names come from outside: a name such as "../x",
// "/etc/x" or "C:/x" must never lead a write out of the target folder, so a name is refused
// rather than repaired when any part of it looks like that.

#include <optional>
#include <string>

namespace varnu::assets {

/// The name of the folder inside the target that holds an install's files until all of them are
/// whole, and its record; with the folders of kInstallAreaFolderPrefix on each other file system
/// the install writes to (reached through a link), whatever a killed install leaves lies in known
/// places, which the next install settles. No member installs into one, whatever folder it stands
/// in, no install writes into one and no save packs one.
inline constexpr const char* kInstallStagingFolder = ".varnu-install";
/// On another file system, the staging folder is this prefix and a random name, new for each
/// install and kept in its record, so two targets whose links lead into one folder never share
/// one. The name alone proves nothing: the token the install writes inside does (staging_area.h).
inline constexpr const char* kInstallAreaFolderPrefix = ".varnu-install-";

/// Which staging folder a name stands for.
enum class StagingName {
    None,
    TargetsOwn,  // kInstallStagingFolder
    Area         // kInstallAreaFolderPrefix and anything after it
};

/// What `name` (one path component) names, matched as broadly as any drive may fold it
/// (driveFoldedName): on exFAT and FAT a name written in another case is the staging folder
/// itself, so may be one with a dotless i or a long s on a drive whose table folds them so, and on
/// FAT one with dots or blanks at its end.
StagingName stagingNameKind(const std::string& name);

/// Whether `name` (one path component) is the name of an install's staging folder, in any case.
bool isInstallStagingName(const std::string& name);

/// The leading part of `path` up to its first component named as a staging folder (the path of
/// that folder), or "" when no component is: for a resolved path, where a write would land.
std::string stagingFolderOnPath(const std::string& path);

/// The install path of the member `name` below `target`: a first component "Data" dropped, the
/// rest joined to `target` and normalised lexically (the file system is not asked). Nothing
/// when the name is empty, starts with "/" or "\", has a root, has an empty, "." or ".."
/// component or one holding ":", "/" or "\", is "Data" alone, would land outside `target`, or
/// has a component named like a staging folder (isInstallStagingName).
std::optional<std::string> packInstallPath(const std::string& target, const std::string& name);

/// The member `name`'s install path relative to the target, "/"-joined, under the same rules
/// (packInstallPath is this path below the target).
std::optional<std::string> packRelativePath(const std::string& name);

/// The path `relative` below `target` under the same rules, every component kept (no "Data" is
/// dropped): for a member's relative path, and for places an install recorded relative to its
/// target, which are read back as outside input.
std::optional<std::string> installPathBelow(const std::string& target, const std::string& relative);

/// A target normalised once, for placing many paths below it: below(relative) is
/// installPathBelow(target, relative), without working out the target again for each.
class InstallTarget {
public:
    explicit InstallTarget(const std::string& target);
    std::optional<std::string> below(const std::string& relative) const;
    /// The same for a path packRelativePath gave, which the rules have passed already.
    std::string belowChecked(const std::string& relative) const { return prefix_ + relative; }

private:
    std::string prefix_;  // the normalised target and a separator; "" for the current folder
};

}  // namespace varnu::assets
