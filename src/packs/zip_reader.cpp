/*
 * Parses a ZIP archive from its end backwards and unpacks single entries on demand.
 * ZipReader::open finds the end record, follows it to the central directory and turns the records
 * there into ZipEntry values; read later uses an entry's offset and sizes to find its data in the
 * same bytes. Numbers taken from the archive are checked against the buffer before they are used
 * as positions. Content reaches the caller through a sink, and read_all is a sink that appends to
 * a string.
 */
#include "packs/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

namespace pelunox::packs {

namespace {

// Record signatures as little-endian numbers: the bytes 50 4b 03 04 at the start of a local header
// read as 0x04034b50.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

// The casts to unsigned char matter where char is signed: a byte such as 0x80 would otherwise
// extend its sign into the upper bits. The bytes 34 12 give 0x1234. Neither this nor the wider
// readers check bounds; the caller has to.
std::uint16_t le16(std::string_view b, size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, size_t at)
{
    return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
std::uint64_t le64(std::string_view b, size_t at)
{
    return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

Error zip_error(std::string_view what) { return Error(fmt::format("not a valid zip archive: {}", what)); }

// Applies the ZIP64 extra field to the fields that hold their marker.
void apply_zip64_extra(std::string_view extra, ZipEntry& e, bool size_marked, bool csize_marked, bool offset_marked)
{
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto id = le16(extra, at);
        const auto len = le16(extra, at + 2);
        if (at + 4 + len > extra.size())
            return;
        // The block holds values just for the marked fields, packed in the fixed order size,
        // compressed size, offset. If the size is not marked but the other two are, the compressed
        // size sits at p and the offset at p + 8. A value that does not fit in the block leaves
        // its field at the marker.
        if (id == 0x0001) {
            size_t p = at + 4;
            const size_t end = p + len;
            if (size_marked && p + 8 <= end) {
                e.size = le64(extra, p);
                p += 8;
            }
            if (csize_marked && p + 8 <= end) {
                e.compressed_size = le64(extra, p);
                p += 8;
            }
            if (offset_marked && p + 8 <= end)
                e.local_offset = le64(extra, p);
            return;
        }
        at += 4 + len;
    }
}

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view bytes, std::uint64_t max_entries)
{
    if (bytes.size() < 22)
        return fail(zip_error("too short"));
    // The end record lies within the last 64 KiB + 22 bytes (its comment).
    size_t end_at = std::string_view::npos;
    const size_t lowest = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    // The search runs backwards from the last position where a 22-byte record fits, down to and
    // including `lowest`. The decrement happens in the condition, so the unsigned index can reach
    // 0: for 22 bytes it starts at 1 and tests position 0.
    for (size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
        if (le32(bytes, at) == kEndSig) {
            end_at = at;
            break;
        }
    }
    if (end_at == std::string_view::npos)
        return fail(zip_error("no end of central directory"));
    std::uint64_t count = le16(bytes, end_at + 10);
    std::uint64_t cd_size = le32(bytes, end_at + 12);
    std::uint64_t cd_offset = le32(bytes, end_at + 16);
    // A field filled with ones says that the real value is in the ZIP64 end record. Its locator
    // takes the 20 bytes before the end record, hence the check on end_at, which keeps the
    // subtraction from wrapping.
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && end_at >= 20 &&
        le32(bytes, end_at - 20) == kEnd64LocatorSig) {
        const std::uint64_t end64 = le64(bytes, end_at - 20 + 8);
        if (end64 > bytes.size() || bytes.size() - end64 < 56 || le32(bytes, end64) != kEnd64Sig)
            return fail(zip_error("bad ZIP64 end record"));
        count = le64(bytes, end64 + 32);
        cd_size = le64(bytes, end64 + 40);
        cd_offset = le64(bytes, end64 + 48);
    }
    if (count > max_entries)
        return fail(Error(fmt::format("archive has too many entries ({}; at most {})", count, max_entries)));
    // Written as a subtraction because cd_offset + cd_size could overflow with 64-bit values from
    // the archive. Once this passes, the sum below is at most the buffer size.
    if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset)
        return fail(zip_error("central directory out of range"));
    // Each directory record takes at least 46 bytes.
    if (count > cd_size / 46)
        return fail(zip_error("entry count does not fit the central directory"));

    ZipReader reader(bytes);
    // The count is already bounded by the directory size, so a false count cannot force a huge
    // allocation: 460 directory bytes allow at most 10 entries.
    reader.entries_.reserve(static_cast<size_t>(count));
    size_t at = static_cast<size_t>(cd_offset);
    const size_t cd_end = static_cast<size_t>(cd_offset + cd_size);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > cd_end || le32(bytes, at) != kCentralSig)
            return fail(zip_error(fmt::format("bad directory record {}", i)));
        ZipEntry e;
        e.flags = le16(bytes, at + 8);
        e.method = le16(bytes, at + 10);
        e.crc = le32(bytes, at + 16);
        e.compressed_size = le32(bytes, at + 20);
        e.size = le32(bytes, at + 24);
        const size_t name_len = le16(bytes, at + 28);
        const size_t extra_len = le16(bytes, at + 30);
        const size_t comment_len = le16(bytes, at + 32);
        e.external_attributes = le32(bytes, at + 38);
        e.local_offset = le32(bytes, at + 42);
        // The variable parts must also end inside the directory; only then are the name and extra
        // field cut out and `at` moved to the next record.
        if (at + 46 + name_len + extra_len + comment_len > cd_end)
            return fail(zip_error(fmt::format("bad directory record {}", i)));
        e.name.assign(bytes.substr(at + 46, name_len));
        apply_zip64_extra(bytes.substr(at + 46 + name_len, extra_len), e, e.size == 0xFFFFFFFF,
                          e.compressed_size == 0xFFFFFFFF, e.local_offset == 0xFFFFFFFF);
        reader.entries_.push_back(std::move(e));
        at += 46 + name_len + extra_len + comment_len;
    }
    return reader;
}

Result<void> ZipReader::read(const ZipEntry& e, const Sink& sink, std::uint64_t limit) const
{
    if (e.flags & 0x0001)
        return fail(Error(fmt::format("entry '{}' is encrypted", e.name)));
    if (e.method != 0 && e.method != 8)
        return fail(Error(fmt::format("entry '{}' uses unsupported compression method {}", e.name, e.method)));
    const auto at = e.local_offset;
    // The fixed 30 bytes must be present before the two length fields at 26 and 28 are read.
    if (at > bytes_.size() || bytes_.size() - at < 30 || le32(bytes_, static_cast<size_t>(at)) != kLocalSig)
        return fail(zip_error(fmt::format("bad local header of '{}'", e.name)));
    // The name and extra lengths come from the local header because they may differ from those in
    // the central directory. The compressed size comes from the directory, since a local header
    // may leave it zero.
    const std::uint64_t data_at = at + 30 + le16(bytes_, static_cast<size_t>(at + 26)) +
                                  le16(bytes_, static_cast<size_t>(at + 28));
    if (data_at > bytes_.size() || e.compressed_size > bytes_.size() - data_at)
        return fail(zip_error(fmt::format("data of '{}' out of range", e.name)));
    const std::string_view data = bytes_.substr(static_cast<size_t>(data_at), static_cast<size_t>(e.compressed_size));
    const auto too_big = [&] {
        return fail(Error(fmt::format("entry '{}' unpacks to more than {} bytes", e.name, limit)));
    };

    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    // Stored content goes to the sink as one view into the archive bytes; an empty entry does not
    // call the sink.
    if (e.method == 0) {
        if (data.size() > limit)
            return too_big();
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
        produced = data.size();
        if (!data.empty())
            TRY(sink(data));
    } else {
        z_stream zs{};
        // Negative window bits select raw deflate, the form ZIP stores, without a zlib header or
        // trailer.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
            return fail(Error("inflate could not start"));
        // Declared after inflateInit2 has succeeded, so inflateEnd also runs when an error or a
        // failing sink leaves the loop early.
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&zs};
        std::string buf(256 * 1024, '\0');
        size_t fed = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (zs.avail_in == 0 && fed < data.size()) {
                // avail_in is narrower than size_t, so input goes in by pieces of at most 1 GiB:
                // 2.5 GiB is fed as 1, 1 and 0.5.
                const size_t piece = std::min<size_t>(data.size() - fed, 1u << 30);
                zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
                zs.avail_in = static_cast<uInt>(piece);
                fed += piece;
            }
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                return fail(zip_error(fmt::format("damaged data in '{}'", e.name)));
            const size_t got = buf.size() - zs.avail_out;
            // With the input used up and no output gained, the stream stopped before its end
            // marker.
            if (got == 0 && rc == Z_OK && zs.avail_in == 0 && fed >= data.size())
                return fail(zip_error(fmt::format("truncated data in '{}'", e.name)));
            produced += got;
            // Tested before the sink is called, so the sink never receives more than `limit`
            // bytes.
            if (produced > limit)
                return too_big();
            if (got) {
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), got);
                // The view covers a buffer that the next round overwrites, so a sink must copy
                // what it wants to keep.
                TRY(sink(std::string_view(buf.data(), got)));
            }
        }
    }
    // Size and checksum are known only at the end, when the sink already has the content; a caller
    // must discard or tolerate that output if read fails.
    if (produced != e.size || crc != e.crc)
        return fail(zip_error(fmt::format("content of '{}' does not match its size or checksum", e.name)));
    return {};
}

Result<std::string> ZipReader::read_all(const ZipEntry& entry, std::uint64_t limit) const
{
    // Returned only after read has succeeded, so content that fails the checks does not reach the
    // caller.
    std::string out;
    TRY(read(
        entry,
        [&](std::string_view piece) -> Result<void> {
            out.append(piece);
            return {};
        },
        limit));
    return out;
}

}  // namespace pelunox::packs
