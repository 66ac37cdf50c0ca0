// The archive read path of the extraction: the input is written as the only archive of a game
// folder, listed by the extraction's own enumeration (our header checks, then StormLib's open and
// listing in a child process, the name filters), opened in this process when the listing got
// through, and every listed member is read in pieces through the same code as the workers (our
// look at its stored data, then our own unpacking of it or StormLib's read), into nothing. A
// sanitizer report in the listing child fails the input as one in this process does.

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
    // A fault the listing child's sanitizer found is a fault of this input like one found here;
    // the child has written its report where the fuzzer's output goes.
    for (const varnu::tools::UnopenedArchive& refused : list.unusable) {
        if (refused.reason == varnu::tools::kListingSanitizerFault) std::abort();
    }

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
