#include "assets/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <zlib.h>

#include "assets/zip_end_records.h"
#include "core/byte_reader.h"
#include "core/crc32.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

constexpr size_t kInputPiece = size_t(1) << 20;
constexpr size_t kOutputPiece = 65536;
// No deflate stream expands more than about 1032 to 1; room for more is never set aside up front.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kReserveCeiling = uint64_t(64) << 20;

// Most local headers' extra fields fit in what is read with the header; a longer one is read
// apart.
constexpr size_t kLocalExtraRead = 256;
// The longest data descriptor: a signature, the CRC and two 8-byte sizes.
constexpr size_t kDescriptorMaxSize = 24;
constexpr uint16_t kEncryptionFlags = kZipEncryptedFlag | kZipStrongEncryptionFlag | kZipMaskedHeaderFlag;

const char* const kDamaged = kZipDamagedMessage;

// The leads of the messages that name a member.
const char* const kDamagedEntry = "Damaged entry: ";
const char* const kTruncated = "Truncated: ";
const char* const kNotDecompressed = "Could not decompress: ";
const char* const kEncrypted = "Encrypted: ";
const char* const kUnsupportedMethod = "Unsupported compression in: ";
const char* const kNulInName = "A member's name holds a NUL byte, and the zip was not trusted: ";
const char* const kFalseUtf8Flag = "A member's name is marked as UTF-8 but is not, and the zip was not trusted: ";
const char* const kOtherUnicodePath = "A member's Unicode path names another file, and the zip was not trusted: ";
const char* const kOtherLocalName = "A member's own header names another file, and the zip was not trusted: ";
const char* const kIntoDirectory = "A member's data runs into the zip's directory, and the zip was not trusted: ";
const char* const kSharedData = "Members of the zip share their data, and the zip was not trusted: ";

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

/// `lead` and the member's name, the name as printableName shows it: a name from the pack can
/// neither move the cursor nor fake a line where the message is shown.
std::string naming(const char* lead, const std::string& name) { return lead + tools::printableName(name); }

/// False, with `lead` and the name in `error`.
bool refuse(std::string& error, const char* lead, const std::string& name) { return fail(error, naming(lead, name)); }

bool streamSize(std::istream& in, uint64_t& size) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
}

/// The values the ZIP64 extra field gives for the fields that hold the marker, in the field's
/// order: uncompressed size, compressed size, local header offset, disk (the last two only where
/// given, as a local header has neither). False when a marked field finds no room in the extra.
bool resolveZip64(ByteReader extra, uint64_t& size, uint64_t& compressedSize, uint64_t* offset = nullptr,
                  uint32_t* disk = nullptr) {
    const bool wideSize = size == kZipMarker32;
    const bool wideCompressed = compressedSize == kZipMarker32;
    const bool wideOffset = offset && *offset == kZipMarker32;
    const bool wideDisk = disk && *disk == kZipMarker16;
    if (!wideSize && !wideCompressed && !wideOffset && !wideDisk) return true;
    uint16_t id = 0, length = 0;
    while (extra.readU16(id) && extra.readU16(length)) {
        ByteReader field;
        if (!extra.take(length, field)) return false;
        if (id != kZip64ExtraId) continue;
        if (wideSize && !field.readU64(size)) return false;
        if (wideCompressed && !field.readU64(compressedSize)) return false;
        if (wideOffset && !field.readU64(*offset)) return false;
        if (wideDisk && !field.readU32(*disk)) return false;
        return true;
    }
    // Without a ZIP64 field a marker is an ordinary value; the checks against the file judge it.
    return true;
}

/// Whether every Unicode Path field among the extra fields `extra` holds `name` byte for byte.
/// unzip and 7-Zip write a member under the field's name where its checksum fits the header's
/// name, others under the header's: a field naming another file would have them write another
/// file than the one checked. A field cut short by the end of the extra names nothing sure, and
/// fields after it are found by no reader.
bool unicodePathAgrees(ByteReader extra, const std::string& name) {
    uint16_t id = 0, length = 0;
    while (extra.readU16(id) && extra.readU16(length)) {
        ByteReader field;
        if (!extra.take(length, field)) return id != kZipUnicodePathId;
        if (id != kZipUnicodePathId) continue;
        // A version byte and the CRC-32 of the header's name, then the name.
        if (!field.skip(5) || field.remaining() != name.size() ||
            std::memcmp(field.current(), name.data(), name.size()) != 0) {
            return false;
        }
    }
    return true;
}

/// Whether the flags `flags` mark `name` as UTF-8 though it is not. Readers part ways over such a
/// name: some write it under another name, some fail, some leave the member out.
bool falselyMarkedUtf8(uint16_t flags, const std::string& name) {
    return (flags & kZipUtf8NameFlag) != 0 && !tools::isUtf8(name);
}

/// Why the central record of `entry`, with its extra fields `extra`, is refused though it is
/// whole, or "" when it is not.
std::string refusedRecord(const ZipEntry& entry, uint16_t flags, uint32_t disk, const ByteReader& extra) {
    // Whoever reads the name as text stops at the NUL: the name checked would not be the name written.
    if (entry.name.find('\0') != std::string::npos) {
        return naming(kNulInName, entry.name);
    }
    if (falselyMarkedUtf8(flags, entry.name)) return naming(kFalseUtf8Flag, entry.name);
    if (!unicodePathAgrees(extra, entry.name)) return naming(kOtherUnicodePath, entry.name);
    // Encrypted data read as plain would install as noise, or not at all.
    if ((flags & kEncryptionFlags) != 0) return naming(kEncrypted, entry.name);
    if (disk != 0) return kZipSeveralDisksMessage;
    return {};
}

/// The directory's records: exactly `total` of them, filling it to its last byte. False for
/// anything else (a wrong signature, a record running past the directory's end, a ZIP64 field too
/// short, records missing or bytes left over): a list that ended early would let part of a pack
/// pass for the whole of it. A whole directory with a record refusedRecord refuses is refused
/// for the first such record.
bool parseDirectory(const std::vector<uint8_t>& directory, uint64_t total, std::vector<ZipEntry>& entries,
                    std::string& error) {
    ByteReader all(directory);
    std::string refusal;
    while (entries.size() < total) {
        ByteReader fixed, name, extra, comment;
        if (!all.take(kZipCentralRecordSize, fixed)) return fail(error, kDamaged);
        const uint8_t* r = fixed.data();
        if (loadU32LE(r) != kZipCentralSignature) return fail(error, kDamaged);
        if (!all.take(loadU16LE(r + 28), name) || !all.take(loadU16LE(r + 30), extra) ||
            !all.take(loadU16LE(r + 32), comment)) {
            return fail(error, kDamaged);
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        entry.method = loadU16LE(r + 10);
        entry.crc32 = loadU32LE(r + 16);
        entry.compressedSize = loadU32LE(r + 20);
        entry.size = loadU32LE(r + 24);
        entry.localHeaderOffset = loadU32LE(r + 42);
        uint32_t disk = loadU16LE(r + 34);
        if (!resolveZip64(extra, entry.size, entry.compressedSize, &entry.localHeaderOffset, &disk)) {
            return fail(error, kDamaged);
        }
        if (refusal.empty()) refusal = refusedRecord(entry, loadU16LE(r + 8), disk, extra);
        entries.push_back(std::move(entry));
    }
    if (!all.atEnd()) return fail(error, kDamaged);
    if (!refusal.empty()) return fail(error, refusal);
    return true;
}

/// Where a member's data lies, and where it ends with whatever follows it (its data descriptor).
struct MemberPlace {
    uint64_t dataStart = 0;
    uint64_t end = 0;
};

/// What a local header records of its member, its sizes taken from its ZIP64 field where marked.
struct LocalRecord {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
};

/// Whether the local header records the member as the directory does. A reader that goes by
/// local headers (one that streams the archive) must find what the directory names: the same
/// method, CRC and sizes. Where flag bit 3 defers the CRC and sizes to a descriptor after the data,
/// the header may hold zeros for them instead (Info-ZIP gives the uncompressed size it knows, and
/// zeros for the rest); the descriptor is judged apart.
bool localAgrees(const LocalRecord& local, const ZipEntry& entry) {
    const bool deferred = (local.flags & kZipDataDescriptorFlag) != 0;
    const auto agrees = [deferred](uint64_t value, uint64_t recorded) {
        return value == recorded || (deferred && value == 0);
    };
    return local.method == entry.method && agrees(local.crc32, entry.crc32) &&
           agrees(local.compressedSize, entry.compressedSize) && agrees(local.size, entry.size);
}

/// The length of the data descriptor at the start of `bytes` (`count` of them) when it records
/// the member as the directory does, else 0. Writers differ in its form: the signature may be
/// left out, and the sizes take 8 bytes where the local header has a ZIP64 field (`wideFirst`)
/// and, with some writers, past 4 GiB without one; a form that agrees is taken, the expected one
/// first.
uint64_t agreeingDescriptor(const uint8_t* bytes, size_t count, const ZipEntry& entry, bool wideFirst) {
    for (const bool withSignature : {true, false}) {
        for (const size_t width : {wideFirst ? size_t(8) : size_t(4), wideFirst ? size_t(4) : size_t(8)}) {
            const size_t start = withSignature ? 4 : 0;
            const size_t length = start + 4 + 2 * width;
            if (count < length || (withSignature && loadU32LE(bytes) != kZipDescriptorSignature)) continue;
            const uint8_t* d = bytes + start;
            const uint64_t compressedSize = width == 8 ? loadU64LE(d + 4) : loadU32LE(d + 4);
            const uint64_t size = width == 8 ? loadU64LE(d + 12) : loadU32LE(d + 8);
            if (loadU32LE(d) == entry.crc32 && compressedSize == entry.compressedSize && size == entry.size) {
                return length;
            }
        }
    }
    return 0;
}

/// Where the member's data lies, after checking its local header: its signature, that it names
/// the same file as the directory record (a reader that trusts either one alone can be shown
/// another file than the other) and records it the same way (localAgrees), that it is not
/// encrypted, that the data lies inside the file, and, where bit 3 is set, that a data
/// descriptor follows the data and agrees.
bool locateData(std::istream& in, uint64_t fileSize, const ZipEntry& entry, MemberPlace& place, std::string& error) {
    const auto damaged = [&] { return refuse(error, kDamagedEntry, entry.name); };
    // The header, the name it should hold and most extra fields, in one read.
    const uint64_t nameEnd = kZipLocalHeaderSize + entry.name.size();
    std::vector<uint8_t> header;
    size_t got = 0;
    if (rangeFits(entry.localHeaderOffset, kZipLocalHeaderSize, 1, fileSize)) {
        header.resize(static_cast<size_t>(std::min(nameEnd + kLocalExtraRead, fileSize - entry.localHeaderOffset)));
        got = readZipBytesAt(in, entry.localHeaderOffset, header.data(), header.size());
    }
    if (got < kZipLocalHeaderSize || loadU32LE(header.data()) != kZipLocalSignature) return damaged();
    const uint8_t* h = header.data();
    const uint16_t nameLength = loadU16LE(h + 26);
    if (nameLength != entry.name.size() || got < nameEnd ||
        std::memcmp(entry.name.data(), h + kZipLocalHeaderSize, entry.name.size()) != 0) {
        return refuse(error, kOtherLocalName, entry.name);
    }
    LocalRecord local{loadU16LE(h + 6), loadU16LE(h + 8), loadU32LE(h + 14), loadU32LE(h + 18), loadU32LE(h + 22)};
    // A reader that goes by local headers reads the name by their flags.
    if (falselyMarkedUtf8(local.flags, entry.name)) return refuse(error, kFalseUtf8Flag, entry.name);
    if ((local.flags & kEncryptionFlags) != 0) return refuse(error, kEncrypted, entry.name);
    const uint16_t extraLength = loadU16LE(h + 28);
    place.dataStart = entry.localHeaderOffset + nameEnd + extraLength;
    if (!rangeFits(place.dataStart, entry.compressedSize, 1, fileSize)) return refuse(error, kTruncated, entry.name);

    // The extra lies inside the file, before the data; a long one is read apart.
    std::vector<uint8_t> apart;
    ByteReader extra(h + nameEnd, std::min<size_t>(extraLength, got - nameEnd));
    if (extra.size() < extraLength) {
        apart.resize(extraLength);
        if (readZipBytesAt(in, entry.localHeaderOffset + nameEnd, apart.data(), apart.size()) != apart.size()) {
            return damaged();
        }
        extra = ByteReader(apart);
    }
    if (!unicodePathAgrees(extra, entry.name)) return refuse(error, kOtherUnicodePath, entry.name);
    const bool wide = local.size == kZipMarker32 || local.compressedSize == kZipMarker32;
    if (wide && !resolveZip64(extra, local.size, local.compressedSize)) return damaged();
    if (!localAgrees(local, entry)) return damaged();

    place.end = place.dataStart + entry.compressedSize;
    if ((local.flags & kZipDataDescriptorFlag) != 0) {
        uint8_t descriptor[kDescriptorMaxSize];
        const size_t room = static_cast<size_t>(std::min<uint64_t>(kDescriptorMaxSize, fileSize - place.end));
        const size_t count = readZipBytesAt(in, place.end, descriptor, room);
        const uint64_t length = agreeingDescriptor(descriptor, count, entry, wide);
        if (length == 0) return damaged();
        place.end += length;
    }
    return true;
}

/// locateData, then checkZipRecord: what can be checked of a member without reading its data.
bool locateReadable(std::istream& in, const ZipEntry& entry, uint64_t& dataStart, std::string& error) {
    uint64_t fileSize = 0;
    if (!streamSize(in, fileSize)) return refuse(error, kDamagedEntry, entry.name);
    MemberPlace place;
    if (!locateData(in, fileSize, entry, place, error) || !checkZipRecord(entry, error)) return false;
    dataStart = place.dataStart;
    return true;
}

/// Every member's header and data must lie apart from every other member's and from the
/// directory. Records that share data let a small archive stand for any amount of output (one
/// member's data listed ten thousand times), so such an archive is refused whole.
bool checkLayout(std::istream& in, uint64_t fileSize, const ZipDirectoryPlace& place,
                 const std::vector<ZipEntry>& entries, std::string& error) {
    struct Span {
        uint64_t start;
        uint64_t end;
        const ZipEntry* entry;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    const uint64_t directoryEnd = place.offset + place.size;
    for (const ZipEntry& entry : entries) {
        MemberPlace member;
        if (!locateData(in, fileSize, entry, member, error)) return false;
        const Span span{entry.localHeaderOffset, member.end, &entry};
        if (span.start < directoryEnd && place.offset < span.end) {
            return refuse(error, kIntoDirectory, entry.name);
        }
        spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) {
            return refuse(error, kSharedData, spans[i].entry->name);
        }
    }
    return true;
}

/// Hands the member's compressed bytes on in pieces; false when the file ends first or the
/// receiver stops.
template <typename Receive>
bool readCompressed(std::istream& in, const ZipEntry& entry, uint64_t dataStart, Receive receive, bool& shortRead) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(entry.compressedSize, kInputPiece)));
    uint64_t done = 0;
    shortRead = false;
    in.clear();
    in.seekg(static_cast<std::streamoff>(dataStart));
    while (done < entry.compressedSize) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(entry.compressedSize - done, piece.size()));
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(want));
        if (static_cast<size_t>(in.gcount()) != want) {
            shortRead = true;
            return false;
        }
        done += want;
        if (!receive(piece.data(), want, done == entry.compressedSize)) return false;
    }
    return true;
}

class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&z_, -15) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ready() const { return ready_; }
    uint64_t produced() const { return produced_; }

    enum class Step { More, Done, Failed, Refused };

    /// Inflates one piece of input, handing the output to `sink`; never lets the output pass
    /// `limit` bytes in all.
    Step feed(const uint8_t* data, size_t size, bool last, uint64_t limit, const ZipDataSink& sink, uint32_t& crc) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        while (true) {
            const uint64_t room = limit - produced_;
            // One byte more than the room shows a member that inflates past its recorded size.
            const size_t give = room >= kOutputPiece ? kOutputPiece : static_cast<size_t>(room) + 1;
            z_.next_out = out_;
            z_.avail_out = static_cast<uInt>(give);
            const int result = inflate(&z_, Z_NO_FLUSH);
            const size_t made = give - z_.avail_out;
            produced_ += made;
            if (produced_ > limit) return Step::Failed;
            if (made > 0) {
                crc = crc32Update(crc, out_, made);
                if (!sink(out_, made)) return Step::Refused;
            }
            if (result == Z_STREAM_END) return Step::Done;
            if (result != Z_OK && result != Z_BUF_ERROR) return Step::Failed;
            if (z_.avail_in == 0 && z_.avail_out != 0) return last ? Step::Failed : Step::More;
            if (result == Z_BUF_ERROR && z_.avail_in != 0) return Step::Failed;
        }
    }

private:
    z_stream z_{};
    bool ready_ = false;
    uint64_t produced_ = 0;
    uint8_t out_[kOutputPiece];
};

/// Hands the member's data, from `dataStart` on, to `sink` and checks its CRC; for a member
/// checkZipRecord passed.
bool readData(std::istream& in, const ZipEntry& entry, uint64_t dataStart, const ZipDataSink& sink,
              std::string& error) {
    uint32_t crc = 0;
    bool shortRead = false;
    bool refused = false;

    if (entry.method == 0) {
        const bool read = readCompressed(
            in, entry, dataStart,
            [&](const uint8_t* data, size_t size, bool) {
                crc = crc32Update(crc, data, size);
                refused = !sink(data, size);
                return !refused;
            },
            shortRead);
        if (refused) return false;
        if (!read) return refuse(error, kTruncated, entry.name);
    } else {
        Inflater inflater;
        if (!inflater.ready()) return refuse(error, kNotDecompressed, entry.name);
        Inflater::Step step = Inflater::Step::More;
        const auto receive = [&](const uint8_t* data, size_t size, bool last) {
            step = inflater.feed(data, size, last, entry.size, sink, crc);
            return step == Inflater::Step::More;
        };
        readCompressed(in, entry, dataStart, receive, shortRead);
        if (step == Inflater::Step::Refused) return false;
        if (shortRead) return refuse(error, kTruncated, entry.name);
        if (step != Inflater::Step::Done || inflater.produced() != entry.size) {
            return refuse(error, kNotDecompressed, entry.name);
        }
    }
    if (crc != entry.crc32) return refuse(error, kDamagedEntry, entry.name);
    return true;
}

}  // namespace

bool readZipDirectory(std::istream& in, std::vector<ZipEntry>& entries, std::string& error) {
    uint64_t fileSize = 0;
    if (!streamSize(in, fileSize) || fileSize < kZipEndRecordSize) return fail(error, "Not a zip file.");

    ZipDirectoryPlace place;
    if (!findZipDirectory(in, fileSize, place, error)) return false;
    std::vector<uint8_t> directory(static_cast<size_t>(place.size), 0);
    if (readZipBytesAt(in, place.offset, directory.data(), directory.size()) != directory.size()) {
        return fail(error, kZipDamagedMessage);
    }
    std::vector<ZipEntry> found;
    found.reserve(std::min<uint64_t>(place.total, place.size / kZipCentralRecordSize));
    if (!parseDirectory(directory, place.total, found, error)) return false;
    if (!checkLayout(in, fileSize, place, found, error)) return false;
    entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

bool checkZipRecord(const ZipEntry& entry, std::string& error) {
    if (entry.method != 0 && entry.method != 8) return refuse(error, kUnsupportedMethod, entry.name);
    // Stored data is its own uncompressed form: any other recorded size is a lie about what the
    // member writes.
    if (entry.method == 0 && entry.compressedSize != entry.size) return refuse(error, kDamagedEntry, entry.name);
    // Even the deflate stream of nothing takes two bytes.
    if (entry.method == 8 && entry.compressedSize == 0) return refuse(error, kNotDecompressed, entry.name);
    return true;
}

bool checkZipEntry(std::istream& in, const ZipEntry& entry, std::string& error) {
    uint64_t dataStart = 0;
    return locateReadable(in, entry, dataStart, error);
}

bool readZipEntry(std::istream& in, const ZipEntry& entry, const ZipDataSink& sink, std::string& error) {
    uint64_t dataStart = 0;
    return locateReadable(in, entry, dataStart, error) && readData(in, entry, dataStart, sink, error);
}

bool readZipEntry(std::istream& in, const ZipEntry& entry, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    uint64_t dataStart = 0;
    if (!locateReadable(in, entry, dataStart, error)) return false;
    // Room for what the member can honestly hold, never for what a forged size claims; past the
    // ceiling the buffer grows as the data comes.
    const uint64_t bound = entry.method == 0 ? entry.compressedSize
                                             : std::min(entry.size, entry.compressedSize * kDeflateMaxRatio + 64);
    out.reserve(static_cast<size_t>(std::min(bound, kReserveCeiling)));
    return readData(
        in, entry, dataStart,
        [&out](const uint8_t* data, size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        },
        error);
}

}  // namespace varnu::assets
