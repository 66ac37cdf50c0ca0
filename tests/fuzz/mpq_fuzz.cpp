// The archive read path of the extraction: the input is written as the only archive of a game
// folder, listed by the extraction's own enumeration (our header checks, then StormLib's open and
// listing in a child process, the name filters), opened in this process when the listing got
// through, and every listed member is read in pieces through the same code as the workers (our
// own read of its sectors, or, for a member that read leaves to StormLib, our look at its stored
// data and StormLib's read), into nothing.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tools/archive_handle.h"
#include "tools/extractor.h"
#include "tools/file_enumeration.h"
#include "tools/member_reader.h"

namespace {

// Takes whatever the enumeration prints, so the fuzzer's own output stays readable.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A folder of this process's own for the game: "<TMPDIR>/varnu-mpq-fuzz-XXXXXX/game".
const std::string& gameFolder() {
    static const std::string folder = [] {
        const char* tmp = ::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnu-mpq-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        const std::string game = pattern + "/game";
        if (::mkdir(game.c_str(), 0700) != 0) std::abort();
        return game;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = gameFolder() + "/common.mpq";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    varnu::tools::Extractor::Options options;
    options.dataDir = gameFolder();
    options.expansion = "wotlk";
    options.locale = "enUS";

    NullBuffer quiet;
    std::streambuf* out = std::cout.rdbuf(&quiet);
    std::streambuf* err = std::cerr.rdbuf(&quiet);
    varnu::tools::ExtractionList list;
    // A listing that hangs is given up after a short while here, within the fuzzer's own limit.
    varnu::tools::enumerateExtraction(options, list, std::chrono::milliseconds(2000));
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);

    // As the run does: only an archive the listing got through is opened in this process.
    std::vector<varnu::tools::UnopenedArchive> unopened;
    std::vector<varnu::tools::OpenArchive> archives =
        varnu::tools::openArchiveSet(list.usable, varnu::tools::ArchiveUse::Reading, "", unopened);
    for (varnu::tools::OpenArchive& opened : archives) varnu::tools::loadRecordedCrcs(opened);
    varnu::tools::ReadBuffers buffers;
    for (const std::string& name : list.names) {
        varnu::tools::MemberFile member(archives, name);
        if (!member.found() || member.statedSize() == 0) continue;
        member.readTo(buffers, [](const uint8_t*, size_t) { return true; });
    }
    return 0;
}
