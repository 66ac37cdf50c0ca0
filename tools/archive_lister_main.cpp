// varnu_archive_lister <archive index> <archive path> [listfile]
//
// Lists one archive for listArchivesApart (archive_listing.h) and sends the records through
// descriptor 3 (listing_child.h). Started as a fresh program rather than a forked copy of the
// extraction: a copy of a process that has done much work costs a page copy for nearly every
// page either side touches, which made each child about ten times slower to get going.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/listing_child.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::string index = argv[1];
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) return 2;
    errno = 0;
    const unsigned long long number = std::strtoull(index.c_str(), nullptr, 10);
    if (errno != 0 || number > UINT32_MAX) return 2;
    varnu::tools::listArchiveAndExit(varnu::tools::kListerRecordFd, argv[2], static_cast<uint32_t>(number),
                                     argc == 4 ? argv[3] : "");
}
