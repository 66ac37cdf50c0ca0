#include "assets/zip_end_records.h"

#include <algorithm>
#include <vector>

#include "assets/zip_format.h"
#include "core/byte_reader.h"

namespace varnu::assets {

namespace {

// The end record and the longest comment behind it, and one byte more: as far back as zipfile
// looks for it. A record further back would be found by some readers and not by others.
constexpr uint64_t kEndSearchWindow = kZipEndRecordSize + 0xFFFF + 1;
constexpr size_t kNoRecord = static_cast<size_t>(-1);

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

/// What an end record says: the disk it lies on, the directory's first disk, the directory's
/// records on this disk and in all, its size and its offset.
struct EndFields {
    uint64_t thisDisk = 0;
    uint64_t directoryDisk = 0;
    uint64_t onDisk = 0;
    uint64_t total = 0;
    uint64_t size = 0;
    uint64_t offset = 0;

    bool operator==(const EndFields& other) const {
        return thisDisk == other.thisDisk && directoryDisk == other.directoryDisk && onDisk == other.onDisk &&
               total == other.total && size == other.size && offset == other.offset;
    }
    /// This disk, holding every record.
    bool oneDisk() const { return thisDisk == 0 && directoryDisk == 0 && onDisk == total; }
};

EndFields classicFields(const uint8_t* end) {
    return {loadU16LE(end + 4), loadU16LE(end + 6),  loadU16LE(end + 8),
            loadU16LE(end + 10), loadU32LE(end + 12), loadU32LE(end + 16)};
}

/// The classic fields, each one that holds the marker taken from the ZIP64 record's `wide`.
EndFields deferredTo(const EndFields& classic, const EndFields& wide) {
    const auto pick = [](uint64_t value, uint64_t marker, uint64_t instead) {
        return value == marker ? instead : value;
    };
    return {pick(classic.thisDisk, kZipMarker16, wide.thisDisk),
            pick(classic.directoryDisk, kZipMarker16, wide.directoryDisk),
            pick(classic.onDisk, kZipMarker16, wide.onDisk),
            pick(classic.total, kZipMarker16, wide.total),
            pick(classic.size, kZipMarker32, wide.size),
            pick(classic.offset, kZipMarker32, wide.offset)};
}

/// Where in `window` (the file's last bytes, at least an end record's) the end record stands, or
/// kNoRecord when readers would not take one alike. unzip takes the last signature with room for
/// a record after it. zipfile takes a record that fills the last bytes with no comment, else the
/// last signature at all, and gives up when too few bytes follow it.
size_t endRecordAt(const std::vector<uint8_t>& window) {
    const size_t lastWithRoom = window.size() - kZipEndRecordSize;
    size_t last = kNoRecord;
    for (size_t at = window.size() - sizeof(uint32_t) + 1; at-- > 0;) {
        if (loadU32LE(window.data() + at) != kZipEndSignature) continue;
        if (last == kNoRecord) last = at;
        if (at > lastWithRoom) continue;
        const bool zipfileTakesIt = last == at || (at == lastWithRoom && loadU16LE(window.data() + at + 20) == 0);
        return zipfileTakesIt ? at : kNoRecord;
    }
    return kNoRecord;
}

enum class Zip64State { None, Found, Unsound, OtherDisks };

/// The ZIP64 end record's fields, when a locator stands right before the end record at
/// `endOffset`; `recordOffset` is where the record begins. Unsound when the record the locator
/// names is not whole, or does not end where the locator begins.
Zip64State readZip64Fields(std::istream& in, uint64_t endOffset, EndFields& fields, uint64_t& recordOffset) {
    if (endOffset < kZip64LocatorSize) return Zip64State::None;
    const uint64_t locatorOffset = endOffset - kZip64LocatorSize;
    uint8_t locator[kZip64LocatorSize];
    if (readZipBytesAt(in, locatorOffset, locator, sizeof locator) != sizeof locator) return Zip64State::None;
    if (loadU32LE(locator) != kZip64LocatorSignature) return Zip64State::None;
    // The disk of the ZIP64 end record, and the disks in all.
    if (loadU32LE(locator + 4) != 0 || loadU32LE(locator + 16) != 1) return Zip64State::OtherDisks;
    recordOffset = loadU64LE(locator + 8);
    if (locatorOffset < kZip64EndRecordSize || recordOffset != locatorOffset - kZip64EndRecordSize) {
        return Zip64State::Unsound;
    }
    uint8_t record[kZip64EndRecordSize];
    if (readZipBytesAt(in, recordOffset, record, sizeof record) != sizeof record) return Zip64State::Unsound;
    if (loadU32LE(record) != kZip64EndSignature) return Zip64State::Unsound;
    fields = {loadU32LE(record + 16), loadU32LE(record + 20), loadU64LE(record + 24),
              loadU64LE(record + 32), loadU64LE(record + 40), loadU64LE(record + 48)};
    return Zip64State::Found;
}

}  // namespace

size_t readZipBytesAt(std::istream& in, uint64_t offset, uint8_t* into, size_t count) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return 0;
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in.gcount());
}

bool findZipDirectory(std::istream& in, uint64_t fileSize, ZipDirectoryPlace& place, std::string& error) {
    const uint64_t windowStart = fileSize - std::min(fileSize, kEndSearchWindow);
    std::vector<uint8_t> window(static_cast<size_t>(fileSize - windowStart), 0);
    if (window.size() < kZipEndRecordSize) return fail(error, kZipDamagedMessage);
    // A file that shrank since it was measured, or a failed read, is not searched as zeros.
    if (readZipBytesAt(in, windowStart, window.data(), window.size()) != window.size()) {
        return fail(error, kZipDamagedMessage);
    }
    const size_t at = endRecordAt(window);
    if (at == kNoRecord) return fail(error, kZipDamagedMessage);
    const uint64_t endOffset = windowStart + at;
    const EndFields classic = classicFields(window.data() + at);

    EndFields fields = classic;
    uint64_t directoryEnd = endOffset;
    EndFields wide;
    switch (readZip64Fields(in, endOffset, wide, directoryEnd)) {
        case Zip64State::Unsound: return fail(error, kZipDamagedMessage);
        case Zip64State::OtherDisks: return fail(error, kZipSeveralDisksMessage);
        case Zip64State::Found: {
            const EndFields merged = deferredTo(classic, wide);
            // The other disks' parts are not here: what is here would pass for the whole.
            if (!merged.oneDisk() || !wide.oneDisk()) return fail(error, kZipSeveralDisksMessage);
            if (!(merged == wide)) return fail(error, kZipDamagedMessage);
            fields = wide;
            break;
        }
        case Zip64State::None:
            directoryEnd = endOffset;
            if (!classic.oneDisk()) return fail(error, kZipSeveralDisksMessage);
            break;
    }
    if (!rangeFits(fields.offset, fields.size, 1, fileSize)) {
        return fail(error, "The zip's directory points outside the file.");
    }
    if (fields.offset + fields.size != directoryEnd) return fail(error, kZipDamagedMessage);
    place = {fields.total, fields.size, fields.offset};
    return true;
}

}  // namespace varnu::assets
