#include "assets/install_record.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "assets/install_failure.h"
#include "assets/pack_paths.h"
#include "core/atomic_file.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/crc32.h"
#include "core/file_bytes.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'V', 'N', 'I', 'N', 'S', 'T', 'R', 'C'};
constexpr uint8_t kVersion = 1;
constexpr size_t kCrcBytes = 4;
constexpr uint64_t kTextLengthBytes = 4;
constexpr uint64_t kMoveIndexBytes = 4;

void putText(ByteBuilder& out, const std::string& text) {
    out.u32(static_cast<uint32_t>(text.size())).text(text);
}

bool readText(ByteReader& in, std::string& text) {
    uint32_t length = 0;
    if (!in.readU32(length) || length > kMaxRecordText || length > in.remaining()) return false;
    text.assign(reinterpret_cast<const char*>(in.current()), length);
    return in.skip(length);
}

/// A count of items that take at least `itemBytes` each, checked against the bytes left.
bool readCount(ByteReader& in, uint64_t itemBytes, uint32_t& count) {
    return in.readU32(count) && count <= in.remaining() / itemBytes;
}

bool readTexts(ByteReader& in, std::vector<std::string>& texts) {
    uint32_t count = 0;
    if (!readCount(in, kTextLengthBytes, count)) return false;
    texts.resize(count);
    for (std::string& text : texts) {
        if (!readText(in, text)) return false;
    }
    return true;
}

bool readMoves(ByteReader& in, std::vector<InstallRecord::Move>& moves) {
    uint32_t count = 0;
    if (!readCount(in, kMoveIndexBytes + kTextLengthBytes, count)) return false;
    moves.resize(count);
    for (InstallRecord::Move& move : moves) {
        if (!in.readU32(move.staging) || !readText(in, move.path)) return false;
    }
    return true;
}

std::string stagingFolderIn(const std::string& folder) { return (fs::path(folder) / kInstallStagingFolder).string(); }

}  // namespace

std::vector<uint8_t> encodeInstallRecord(const InstallRecord& record) {
    ByteBuilder out;
    out.bytes(kMagic, sizeof kMagic).u8(kVersion).u8(static_cast<uint8_t>(record.state));
    out.u32(static_cast<uint32_t>(record.stagingHosts.size()));
    for (const std::string& host : record.stagingHosts) putText(out, host);
    out.u32(static_cast<uint32_t>(record.folders.size()));
    for (const std::string& folder : record.folders) putText(out, folder);
    out.u32(static_cast<uint32_t>(record.moves.size()));
    for (const InstallRecord::Move& move : record.moves) {
        out.u32(move.staging);
        putText(out, move.path);
    }
    out.u32(crc32Of(out.data().data(), out.size()));
    return out.take();
}

bool decodeInstallRecord(const std::vector<uint8_t>& bytes, InstallRecord& record) {
    if (bytes.size() < sizeof kMagic + 2 + kCrcBytes) return false;
    const size_t body = bytes.size() - kCrcBytes;
    if (loadU32LE(bytes.data() + body) != crc32Of(bytes.data(), body)) return false;
    ByteReader in(bytes.data(), body);
    char magic[sizeof kMagic];
    uint8_t version = 0, state = 0;
    if (!in.readBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    if (!in.readU8(version) || version != kVersion || !in.readU8(state)) return false;
    if (state != uint8_t(InstallRecord::State::Staging) && state != uint8_t(InstallRecord::State::Moving)) return false;
    InstallRecord read;
    read.state = static_cast<InstallRecord::State>(state);
    if (!readTexts(in, read.stagingHosts) || !readTexts(in, read.folders) || !readMoves(in, read.moves)) return false;
    if (!in.atEnd()) return false;
    record = std::move(read);
    return true;
}

std::string targetStagingFolder(const std::string& target) { return stagingFolderIn(target); }

std::optional<InstallPlaces> installPlaces(const InstallRecord& record, const std::string& target) {
    if (record.stagingHosts.empty() || !record.stagingHosts.front().empty()) return std::nullopt;
    InstallPlaces places;
    places.stagingFolders.push_back(targetStagingFolder(target));
    for (size_t i = 1; i < record.stagingHosts.size(); ++i) {
        const std::optional<std::string> host = installPathBelow(target, record.stagingHosts[i]);
        if (!host) return std::nullopt;
        places.stagingFolders.push_back(stagingFolderIn(*host));
    }
    for (const std::string& relative : record.folders) {
        const std::optional<std::string> folder = installPathBelow(target, relative);
        if (!folder) return std::nullopt;
        places.folders.push_back(*folder);
    }
    for (size_t i = 0; i < record.moves.size(); ++i) {
        const InstallRecord::Move& move = record.moves[i];
        const std::optional<std::string> path = installPathBelow(target, move.path);
        if (!path || move.staging >= places.stagingFolders.size()) return std::nullopt;
        const fs::path waiting = fs::path(places.stagingFolders[move.staging]) / std::to_string(i);
        places.moves.push_back({waiting.string() + ".new", waiting.string() + ".old", *path});
    }
    return places;
}

bool writeInstallRecord(const std::string& stagingFolder, const InstallRecord& record, std::string& error) {
    const std::string path = (fs::path(stagingFolder) / kInstallRecordName).string();
    std::string reason;
    if (writeFileAtomically(path, encodeInstallRecord(record), &reason)) return true;
    error = cannotWriteMessage(path, reason);
    return false;
}

RecordRead readInstallRecord(const std::string& stagingFolder, InstallRecord& record) {
    const std::string path = (fs::path(stagingFolder) / kInstallRecordName).string();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? RecordRead::Missing : RecordRead::Damaged;
    }
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > kMaxRecordBytes) return RecordRead::Damaged;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return RecordRead::Damaged;
    return decodeInstallRecord(bytes, record) ? RecordRead::Whole : RecordRead::Damaged;
}

}  // namespace varnu::assets
