#pragma once

// Reads ZIP archives (layout in zip_format.h), classic and ZIP64. A pack comes from outside, so
// nothing it records is trusted: every offset and size is checked against the file before a
// buffer is set aside for it, every member's local header must name the file its directory
// record names and record it alike (method, CRC, sizes, or a data descriptor that does), no two
// members may share data, a member inflates to exactly its recorded size and what comes out must
// have the recorded CRC-32. So what an archive writes is bounded by its recorded sizes, and those
// by the archive's own size, and a tool that reads the local headers finds what the directory
// says. Archives a reader could take two ways are refused whole: end records that readers could
// take for another directory (zip_end_records.h), a name holding a NUL byte, a name marked as
// UTF-8 that is not, a Unicode Path field naming another file than its header, an encrypted
// member, parts on other disks. The archive is read in pieces through one stream; a large member
// can be handed on piece by piece instead of held whole. Names are kept as stored, whether or not
// the UTF-8 flag is set. Every message that names a member shows its name as
// tools::printableName does.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "assets/zip_format.h"

namespace varnu::assets {

/// Finds the directory as findZipDirectory does (zip_end_records.h, and its messages) and appends
/// its entries to `entries`. Fails, appending nothing, when the directory's records do not fill
/// exactly the size and count the end records state ("Not a zip file, or damaged."), when a
/// record names another disk, a name holds a NUL byte, a record or a local header marks as UTF-8 a
/// name that is not ("A member's name is marked as UTF-8 but is not, and the zip was not trusted:
/// " and the name), a Unicode Path field in a record or a local header holds another name than
/// the header ("A member's Unicode path names another file, and the zip was not trusted: " and
/// the name), a member is flagged encrypted ("Encrypted: " and its name), when an entry's local
/// header is missing, names another file or records its
/// method, CRC or sizes otherwise ("Damaged entry: " and its name; where bit 3 defers the CRC and
/// sizes, the data descriptor after the data must record them), its data runs past the file, or
/// its header, data and descriptor overlap another entry's or the directory. On failure `error`
/// holds the whole message.
bool readZipDirectory(std::istream& in, std::vector<ZipEntry>& entries, std::string& error);

/// Checks what can be checked of a member without inflating it: its local header (as
/// readZipDirectory does), that its data lies inside the file, and its method and sizes
/// (checkZipRecord). On failure `error` holds the whole message.
bool checkZipEntry(std::istream& in, const ZipEntry& entry, std::string& error);

/// The part of checkZipEntry that needs no reading: whether the member is stored or deflated, the
/// methods the reader reads ("Unsupported compression in: " and its name), and whether its
/// recorded sizes are ones such data can have: a stored member's two sizes alike ("Damaged
/// entry: "), a deflated member's compressed size above 0 ("Could not decompress: "), the
/// messages readZipEntry would give. For an entry that readZipDirectory gave this is all
/// checkZipEntry would add, since the directory read checked every entry's local header and
/// place. On failure `error` holds the whole message.
bool checkZipRecord(const ZipEntry& entry, std::string& error);

/// Receives a member's data piece by piece; returns false to stop reading.
using ZipDataSink = std::function<bool(const uint8_t* data, size_t size)>;

/// Reads one member and hands its uncompressed data to `sink` in pieces. False with `error` set
/// when the member is damaged (also a CRC-32 that differs from the recorded one, or inflated
/// data longer or shorter than the recorded size); false with `error` untouched when the sink
/// refused. The sink never gets more than the recorded size.
bool readZipEntry(std::istream& in, const ZipEntry& entry, const ZipDataSink& sink, std::string& error);

/// Reads one member into `out`. On failure `error` holds the whole message and `out` what was
/// read until then.
bool readZipEntry(std::istream& in, const ZipEntry& entry, std::vector<uint8_t>& out, std::string& error);

}  // namespace varnu::assets
