#pragma once

// The folders an install's files wait in until every one is whole: one staging folder on each
// file system the install writes to (see InstallPlan), the target's own holding the install's
// record, and the target itself with its parents when they are missing.

#include <string>
#include <vector>

#include "assets/install_record.h"
#include "assets/pack_install_plan.h"

namespace varnu::assets {

class InstallStaging {
public:
    explicit InstallStaging(std::string target) : target_(std::move(target)) {}
    /// Removes the staging folders with all they hold, and the target's folders this install
    /// made while they are empty, unless keep() was called.
    ~InstallStaging();
    InstallStaging(const InstallStaging&) = delete;
    InstallStaging& operator=(const InstallStaging&) = delete;

    /// Makes the target and its staging folders for `plan`, writing the record (state staging)
    /// before any staging folder but the target's own, so a cut-off install leaves none that the
    /// next one does not know of. False with "Cannot write " + folder + ": " + the reason.
    bool create(const InstallPlan& plan, std::string& error);
    /// Records that every file is staged whole: from here on the moves are finished or undone,
    /// by this install or, when it is cut off, by the next one.
    bool startMoves(std::string& error);
    /// Leaves everything where it is: moves that could not be undone wait for the next install.
    void keep() { kept_ = true; }

    const InstallPlaces& places() const { return places_; }

private:
    bool makeTarget(std::string& error);

    std::string target_;
    InstallRecord record_;
    InstallPlaces places_;
    std::vector<std::string> madeTarget_;  // the target and its missing parents, deepest first
    bool kept_ = false;
};

}  // namespace varnu::assets
