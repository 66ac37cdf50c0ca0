// varnu_archive_lister <parent id> <listfile> <archive index> <archive path> [<index> <path>...]
//
// Lists archives for listArchivesApart (archive_listing.h), a thread each, and sends the records
// of the first through descriptor 3, those of the next through descriptor 4, and so on
// (listing_child.h). It ends with the process whose id it is given, the one that started it. An
// empty listfile argument stands for none. Started as a fresh program
// rather than a forked copy of the extraction: a copy of a process that has done much work costs
// a page copy for nearly every page either side touches, which made each child about ten times
// slower to get going.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/listing_child.h"

namespace {

bool parseNumber(const std::string& text, uint32_t& number) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > UINT32_MAX) return false;
    number = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc % 2 != 1) return 2;
    uint32_t parent = 0;
    if (!parseNumber(argv[1], parent)) return 2;
    varnu::tools::endWithParent(static_cast<pid_t>(parent));
    std::vector<varnu::tools::ListingJob> jobs;
    for (int at = 3; at + 1 < argc; at += 2) {
        varnu::tools::ListingJob job;
        if (!parseNumber(argv[at], job.index)) return 2;
        job.path = argv[at + 1];
        job.fd = varnu::tools::kListerRecordFd + static_cast<int>(jobs.size());
        jobs.push_back(std::move(job));
    }
    varnu::tools::listArchivesAndExit(jobs, argv[2]);
}
