/*
 * Tells whether what stands under a name in an open folder is the file the journal knows, or why
 * it could not be looked at.
 */
#include "assets/install/install_site.h"

#include <cerrno>

namespace varnu::assets {

Look lookAt(const InstallSite& site, const InstallJournal& journal, size_t area, int folder, const std::string& name,
            const FileIdentity& known) {
    Look look;
    if (folder < 0) {
        look.reason = errno != 0 ? errno : ENOENT;
        return look;
    }
    if (!site.identities(folder, name, look.standing)) {
        look.reason = errno;
        return look;
    }
    if (!known.exists()) {
        // Where no file is known, only an empty place counts as Same.
        look.sameness = look.standing.exists() ? Sameness::Other : Sameness::Same;
        return look;
    }
    look.sameness = compareIdentity(known, look.standing, site.areas[area].device, journal.thisRun);
    return look;
}

}  // namespace varnu::assets
