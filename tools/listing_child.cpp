#include "tools/listing_child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

#include <StormLib.h>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#endif

#include "storage/mpq_crypt.h"
#include "tools/archive_handle.h"
#include "tools/archive_names.h"
#include "tools/listing_guard.h"

namespace varnu::tools {

namespace {

constexpr int kParentGone = 3;

// True when the listing's `name` is one StormLib made up because no listfile names the member.
// Such a name opens the member by its position, so in any other archive it opens another file.
// A real name is told apart by the archive's own record: its hash entry holds the name's checks.
bool isInventedName(HANDLE archive, const std::string& name) {
    if (!hasInventedNameForm(name)) return false;
    HANDLE file = nullptr;
    if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file) || file == nullptr) return false;
    DWORD check1 = 0;
    DWORD check2 = 0;
    const bool known = SFileGetFileInfo(file, SFileInfoNameHash1, &check1, sizeof check1, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoNameHash2, &check2, sizeof check2, nullptr);
    SFileCloseFile(file);
    return known && (check1 != mpqHashString(name, MpqHashKind::NameCheck1) ||
                     check2 != mpqHashString(name, MpqHashKind::NameCheck2));
}

// The four bytes of `value`, little-endian, as a record's text.
std::string littleEndian(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The records, gathered and written in large pieces: one write per name would cost more than
// listing it.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}

    void send(ListingRecord kind, const std::string& text) {
        uint8_t header[kListingRecordHeader] = {kind};
        const uint32_t size = static_cast<uint32_t>(text.size());
        for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(size >> (8 * i));
        buffer_.insert(buffer_.end(), header, header + sizeof header);
        buffer_.insert(buffer_.end(), text.begin(), text.end());
        if (buffer_.size() >= kFlushBytes) flush();
    }

    /// Writes what is gathered; the parent reads it as a sign of life too.
    void flush() {
        const uint8_t* data = buffer_.data();
        size_t size = buffer_.size();
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(kParentGone);
            data += n;
            size -= static_cast<size_t>(n);
        }
        buffer_.clear();
    }

private:
    static constexpr size_t kFlushBytes = 64 * 1024;
    int fd_;
    std::vector<uint8_t> buffer_;
};

// Lists one archive and writes its records; exits the process when the parent stopped reading.
void listArchive(const ListingJob& job, const std::string& listfile) {
    RecordWriter out(job.fd);
    // The archive's index first, so that a record can never be taken for another archive's.
    out.send(kListingArchive, littleEndian(job.index));
    out.flush();  // before StormLib is asked anything: a death in the open is then its own
    // Never closed: the process ends right after the listing, and freeing StormLib's tables of a
    // large archive would cost the listing a tenth of its time.
    ArchiveHandle& archive = *new ArchiveHandle;
    std::string reason;
    ListingFindings findings;
    if (!archive.open(job.path, ArchiveUse::Listing, listfile, &reason) ||
        !checkBeforeListing(archive, findings, reason)) {
        out.send(kListingFailed, reason);
    } else {
        if (findings.unfoundNames > 0) out.send(kListingUnfound, littleEndian(findings.unfoundNames));
        for (const LostMember& lost : findings.lost) {
            const std::string name = littleEndian(static_cast<uint32_t>(lost.name.size())) + lost.name;
            out.send(kListingLost, std::string(1, lost.update ? '\1' : '\0') + name + lost.reason);
        }
        // Opening a member by name teaches the handle that name.
        for (const char* internal : kNamedByListing) {
            HANDLE file = nullptr;
            if (SFileOpenFileEx(archive.get(), internal, SFILE_OPEN_FROM_MPQ, &file) && file) SFileCloseFile(file);
        }
        SFILE_FIND_DATA data;
        uint64_t listed = 0;
        HANDLE find = SFileFindFirstFile(archive.get(), "*", &data, nullptr);
        if (find != nullptr) {
            do {
                const std::string name(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
                if (!SFileHasFile(archive.get(), name.c_str())) continue;
                out.send(isInventedName(archive.get(), name) ? kListingInvented : kListingName, name);
                ++listed;
            } while (SFileFindNextFile(find, &data));
            SFileFindClose(find);
        }
        if (checkAfterListing(findings, listed, reason)) {
            out.send(kListingDone, "");
        } else {
            out.send(kListingFailed, reason);  // no name was sent: refused like an archive that does not open
        }
    }
    out.flush();
    // The parent sees this archive's end now, not when the last of the others is listed.
    ::close(job.fd);
}

// Under a sanitizer, a fault it finds ends the child with a status of its own once the report is
// written: otherwise it would look like any other early end, and a fault inside StormLib would
// pass for a damaged archive rather than fail a checked build.
void endWithOwnStatusOnSanitizerFault() {
#if __has_include(<sanitizer/common_interface_defs.h>)
    if constexpr (kListerSanitized) __sanitizer_set_death_callback([] { ::_exit(kListerSanitizerExit); });
#endif
}

}  // namespace

void endWithParent(pid_t parent) {
    // The signal comes when the parent ends from now on; an end before this line is seen in the
    // parent id, which then names whoever took the child over.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kParentGone);
}

void listArchivesAndExit(const std::vector<ListingJob>& jobs, const std::string& listfile) {
    // A fault ends the process plainly, whatever handlers were set up before.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(fault, SIG_DFL);
    endWithOwnStatusOnSanitizerFault();
    if (jobs.size() == 1) {
        listArchive(jobs.front(), listfile);
        ::_exit(0);
    }
    // Separate StormLib handles share nothing, so each archive is listed on a thread of its own.
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (const ListingJob& job : jobs) threads.emplace_back([&job, &listfile] { listArchive(job, listfile); });
    for (std::thread& thread : threads) thread.join();
    ::_exit(0);
}

}  // namespace varnu::tools
