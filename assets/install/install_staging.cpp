// Stages every member into its bucket on a few threads, each checked, and every folder the install
// makes, then puts them on the disk.

#include "assets/install/install_staging.h"

#include <cerrno>
#include <new>
#include <system_error>

#include <unistd.h>

#include "assets/install/first_failure.h"
#include "assets/install/install_buckets.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_sync.h"
#include "assets/zip_reader.h"
#include "core/file_bytes.h"
#include "core/pread_stream.h"
#include "core/worker_pool.h"

namespace varnu::assets {

namespace {

/// One staging: the workers take the next move from an atomic index; the first failure in
/// directory order is the one reported.
class Staging {
public:
    Staging(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
            const StagingOptions& options)
        : packFd_(packFd), entries_(entries), journal_(journal), site_(site), options_(options),
          syncEach_(syncsEachFile(journal)), examinedBefore_(options.entries - journal.moves.size()) {}

    bool run(std::string& error) {
        const unsigned threads = installThreads(options_.threads, journal_.moves.size());
        try {
            runWorkerPool(
                threads - 1, [this] { work(false); }, [this] { next_ = journal_.moves.size(); }, [this] { work(true); });
        } catch (const std::system_error& e) {
            failure_.record(0, cannotWriteMessage(journal_.moves.front().path, e.code().value()));
        }
        if (!failure_.happened()) reportProgress();
        if (!failure_.happened() && options_.stop.load()) failure_.record(journal_.moves.size(), "Stopped.");
        if (failure_.happened()) {
            error = failure_.message();
            return false;
        }
        return true;
    }

private:
    void work(bool reports) {
        PreadStream pack(packFd_);
        for (size_t i; !failure_.happened() && (i = next_.fetch_add(1)) < journal_.moves.size();) {
            if (options_.stop.load()) {
                failure_.record(i, "Stopped.");
                return;
            }
            std::string error;
            bool staged = false;
            try {
                staged = stageOne(pack, i, error);
            } catch (const std::bad_alloc&) {
                error = cannotWriteMessage(journal_.moves[i].path, ENOMEM);
            }
            if (!staged) {
                failure_.record(i, error);
                return;
            }
            done_.fetch_add(1);
            if (reports) reportProgress();
        }
    }

    bool stageOne(std::istream& pack, size_t i, std::string& error) {
        InstallMove& move = journal_.moves[i];
        UniqueFd fd(site_.steps.createFile(site_.bucketOf(journal_, i), stagedName(i), true));
        if (!fd.valid()) return cannotWrite(error, move.path, errno);
        int writeError = 0;
        const bool read = readZipEntry(
            pack, entries_[move.entry],
            [&](const uint8_t* data, size_t size) {
                if (writeAllTo(fd.get(), data, size)) return true;
                writeError = errno;
                return false;
            },
            error);
        bool whole = read && (!syncEach_ || site_.steps.syncFile(fd.get())) && site_.identities(fd.get(), "", move.staged);
        if (read && !whole) writeError = errno;
        if (::close(fd.release()) != 0 && whole) {
            writeError = errno;
            whole = false;
        }
        if (!whole && writeError != 0) error = cannotWriteMessage(move.path, writeError);
        return whole;
    }

    /// Reports each multiple of 64 the examined entries passed since the last report.
    void reportProgress() {
        if (!options_.progress) return;
        const uint64_t examined = examinedBefore_ + done_.load();
        for (uint64_t next = (reported_ / 64 + 1) * 64; next <= examined; next += 64) {
            options_.progress(next, options_.entries);
            reported_ = next;
        }
    }

    const int packFd_;
    const std::vector<ZipEntry>& entries_;
    InstallJournal& journal_;
    InstallSite& site_;
    const StagingOptions& options_;
    const bool syncEach_;
    const uint64_t examinedBefore_;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> done_{0};
    FirstFailure failure_;
    uint64_t reported_ = 0;  // the calling thread's alone
};

/// Makes each folder the install makes, empty, in its bucket, and reads which folder it is: the
/// record names it before the moves put it in place, so that no cut can leave a folder the
/// install made that its record does not name.
bool stageFolders(InstallJournal& journal, InstallSite& site, std::string& error) {
    for (size_t k = 0; k < journal.folders.size(); ++k) {
        const int bucket = site.folderBucketOf(journal, k);
        const std::string name = stagedFolderName(k);
        if (!site.steps.makeFolder(bucket, name) || !site.identities(bucket, name, journal.folders[k].made)) {
            return cannotWrite(error, pathBelow(journal, journal.folders[k].relative), errno);
        }
    }
    return true;
}

}  // namespace

bool stageMembers(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
                  const StagingOptions& options, std::string& error) {
    if (journal.moves.empty()) return true;
    if (!stageFolders(journal, site, error)) return false;
    Staging staging(packFd, entries, journal, site, options);
    BackgroundSyncer syncer(journal, site);
    const bool staged = staging.run(error);
    size_t failedArea = 0;
    int syncError = 0;
    const bool synced = syncer.stop(failedArea, syncError);
    if (!staged) return false;
    if (!synced) return cannotWrite(error, stagingFolderPath(journal, failedArea), syncError);
    return syncStaged(journal, site, error);
}

}  // namespace varnu::assets
