#include "assets/install_staging.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/install_failure.h"
#include "assets/install_moves.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

bool makeFolder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;  // the user's umask decides
    error = cannotWriteMessage(folder, errno);
    return false;
}

}  // namespace

InstallStaging::~InstallStaging() {
    if (kept_) return;
    removeStagingFolders(places_);
    for (const std::string& made : madeTarget_) ::rmdir(made.c_str());
}

bool InstallStaging::makeTarget(std::string& error) {
    std::error_code ec;
    for (fs::path missing(target_); !missing.empty() && !fs::exists(fs::symlink_status(missing, ec));
         missing = missing.parent_path()) {
        madeTarget_.push_back(missing.string());
        if (missing == missing.parent_path()) break;
    }
    for (auto folder = madeTarget_.rbegin(); folder != madeTarget_.rend(); ++folder) {
        if (!makeFolder(*folder, error)) return false;
    }
    return true;
}

bool InstallStaging::create(const InstallPlan& plan, std::string& error) {
    record_.state = InstallRecord::State::Staging;
    for (const PlannedFileSystem& fileSystem : plan.fileSystems) record_.stagingHosts.push_back(fileSystem.relative);
    record_.folders = plan.folders;
    for (const PlannedMember& member : plan.members) {
        record_.moves.push_back({static_cast<uint32_t>(member.fileSystem), member.relative});
    }
    // The plan's places passed the same path rules, so they are refused only if those rules and
    // the plan ever part ways; nothing is written then.
    std::optional<InstallPlaces> places = installPlaces(record_, target_);
    if (!places) {
        error = cannotWriteMessage(target_, EINVAL);
        return false;
    }
    places_ = std::move(*places);

    if (!makeTarget(error) || !makeFolder(places_.stagingFolders.front(), error)) return false;
    if (!writeInstallRecord(places_.stagingFolders.front(), record_, error)) return false;
    for (size_t i = 1; i < places_.stagingFolders.size(); ++i) {
        if (!makeFolder(places_.stagingFolders[i], error)) return false;
    }
    return true;
}

bool InstallStaging::startMoves(std::string& error) {
    record_.state = InstallRecord::State::Moving;
    return writeInstallRecord(places_.stagingFolders.front(), record_, error);
}

}  // namespace varnu::assets
