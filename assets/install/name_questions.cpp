// Asks drives whether they take two names for one, in scratch folders of the asker's own.

#include "assets/install/name_questions.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/drive_traits.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_steps.h"
#include "assets/install/made_folder.h"
#include "assets/install/staging_area.h"
#include "assets/install/staging_owner.h"
#include "assets/pack_paths.h"
#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

/// The changes a question makes: as steps of an install where one asks, else plain system calls.
class Hands {
public:
    explicit Hands(InstallSteps* steps) : steps_(steps) {}

    bool makeFolder(int folder, const std::string& name) const {
        if (steps_ != nullptr) return steps_->makeFolder(folder, name, kPrivateFolderMode);
        return ::mkdirat(folder, name.c_str(), kPrivateFolderMode) == 0;
    }
    bool removeFolder(int folder, const std::string& name) const {
        if (steps_ != nullptr) return steps_->removeFolder(folder, name);
        return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
    }
    /// A new empty file, made where nothing stands.
    bool makeFile(int folder, const std::string& name) const {
        const UniqueFd file(steps_ != nullptr ? steps_->createFile(folder, name, true)
                                              : ::openat(folder, name.c_str(),
                                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return file.valid();
    }
    bool unlink(int folder, const std::string& name) const {
        if (steps_ != nullptr) return steps_->unlink(folder, name);
        return ::unlinkat(folder, name.c_str(), 0) == 0;
    }

private:
    InstallSteps* steps_;
};

/// Gives the scratch folder open at `scratchFd` the case folding of the folder open at `folderFd`
/// where the drive folds case per folder; false where it cannot (the scratch folder would answer
/// for another folding than the one asked about).
bool foldLike(int scratchFd, int folderFd) {
    const std::optional<bool> wanted = folderFoldsCase(folderFd);
    if (!wanted) return true;
    const std::optional<bool> has = folderFoldsCase(scratchFd);
    return has == wanted || setFolderFoldsCase(scratchFd, *wanted);
}

/// Whether the drive holding the open, empty scratch folder `scratchFd` takes `a` and `b` for one
/// name: `a` made there, `b` looked up, `a` removed. `stuck` is set when `a` could not be removed.
std::optional<bool> askIn(int scratchFd, const std::string& a, const std::string& b, const Hands& hands, bool& stuck) {
    if (!hands.makeFile(scratchFd, a)) return std::nullopt;
    struct stat status {};
    const bool found = ::fstatat(scratchFd, b.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    const int reason = errno;
    if (!hands.unlink(scratchFd, a)) stuck = true;
    if (!found && reason != ENOENT) return std::nullopt;
    return found;
}

/// The answer `drive` gave for `a` and `b` before, or none; one name where they are the same.
std::optional<bool> knownAnswer(const DriveId& drive, const std::string& a, const std::string& b) {
    if (a == b) return true;
    return learntOneName(drive, a, b);
}

}  // namespace

NameQuestions::~NameQuestions() {
    const Hands hands(&steps_);
    for (Scratch& scratch : scratches_) {
        scratch.folder.reset();
        hands.removeFolder(scratch.holder.get(), scratch.name);
    }
    if (madeStaging_) hands.removeFolder(targetFd_, kInstallStagingFolder);
}

std::optional<bool> NameQuestions::oneName(int folderFd, const std::string& a, const std::string& b) {
    DriveId drive;
    if (!driveOfOpen(folderFd, drive)) return std::nullopt;
    if (const std::optional<bool> known = knownAnswer(drive, a, b)) return known;
    Scratch* scratch = scratchFor(folderFd, drive.device);
    if (scratch == nullptr || scratch->stuck || !foldLike(scratch->folder.get(), folderFd)) return std::nullopt;
    const std::optional<bool> one = askIn(scratch->folder.get(), a, b, Hands(&steps_), scratch->stuck);
    if (one) learnOneName(drive, a, b, *one);
    return one;
}

NameQuestions::Scratch* NameQuestions::scratchFor(int folderFd, uint64_t device) {
    for (Scratch& scratch : scratches_) {
        if (scratch.device == device) return scratch.folder.valid() ? &scratch : nullptr;
    }
    const Hands hands(&steps_);
    Scratch scratch;
    scratch.device = device;
    DriveId targets;
    const bool inOwnStaging = driveOfOpen(targetFd_, targets) && targets.device == device;
    if (inOwnStaging) {
        // The target's drive: inside the install's own staging folder, which the next install
        // clears should this one be cut off.
        if (!madeStaging_ && hands.makeFolder(targetFd_, kInstallStagingFolder)) {
            scratch.holder.reset(openMadeFolder(targetFd_, kInstallStagingFolder, identities_));
            madeStaging_ = scratch.holder.valid() || errno != kNotTheMadeFolder;
        }
        scratch.name = kNameScratchFolder;
    } else {
        scratch.holder.reset(heldCopy(folderFd));
        scratch.name = newAreaFolderName();
    }
    // One not proved the folder it made is no longer the asker's: it is neither written into nor
    // removed, and answers nothing.
    if (scratch.holder.valid() && hands.makeFolder(scratch.holder.get(), scratch.name)) {
        // The staging folder was just proved the install's own: what stands in it is what it made.
        scratch.folder.reset(inOwnStaging ? openFolderIn(scratch.holder.get(), scratch.name)
                                          : openMadeFolder(scratch.holder.get(), scratch.name, identities_));
        if (!scratch.folder.valid() && errno != kNotTheMadeFolder) hands.removeFolder(scratch.holder.get(), scratch.name);
    }
    // Kept also when it could not be made, so it is not tried again for every name.
    if (!scratch.folder.valid()) scratch.holder.reset();
    scratches_.push_back(std::move(scratch));
    return scratches_.back().folder.valid() ? &scratches_.back() : nullptr;
}

std::optional<bool> oneNameAskedIn(int folderFd, const std::string& a, const std::string& b) {
    DriveId drive;
    if (!driveOfOpen(folderFd, drive)) return std::nullopt;
    if (const std::optional<bool> known = knownAnswer(drive, a, b)) return known;
    const Hands hands(nullptr);
    const std::string name = newAreaFolderName();
    if (!hands.makeFolder(folderFd, name)) return std::nullopt;
    std::optional<bool> one;
    bool stuck = false;
    {
        const UniqueFd scratch(openMadeFolder(folderFd, name, readIdentity));
        if (!scratch.valid() && errno == kNotTheMadeFolder) return std::nullopt;
        if (scratch.valid() && foldLike(scratch.get(), folderFd)) one = askIn(scratch.get(), a, b, hands, stuck);
    }
    hands.removeFolder(folderFd, name);
    if (one) learnOneName(drive, a, b, *one);
    return one;
}

bool clearNameScratch(int stagingFd, InstallSteps& steps) {
    FolderListing listing(openFolderIn(stagingFd, kNameScratchFolder));
    if (!listing.isOpen()) return errno == ENOENT;
    Stranger stranger;
    if (!followedIn(listing.fd(), stranger)) return false;
    // Only the empty files the questions make: anything else keeps it, and the staging folder, in place.
    std::vector<std::string> names;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        struct stat status {};
        if (::fstatat(listing.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size != 0) {
            return false;
        }
        names.emplace_back(entry->d_name);
    }
    if (failed) return false;
    for (const std::string& name : names) {
        if (!steps.unlink(listing.fd(), name)) return false;
    }
    return steps.removeFolder(stagingFd, kNameScratchFolder);
}

}  // namespace varnu::assets
