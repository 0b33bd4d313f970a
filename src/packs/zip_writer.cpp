/*
 * Builds a ZIP archive in two growing strings. Each add checks the limits, compresses a file's
 * content, then appends a local header with the data to out_ and a matching record to directory_.
 * finish joins the two, closes them with the end record and hands the bytes over, after which the
 * writer takes no more calls to add or finish. Sizes and offsets go into 16-bit and 32-bit fields,
 * so the checks must come before the narrowing casts.
 */
#include "packs/zip_writer.hpp"

#include <zlib.h>

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace pelunox::packs {

namespace {

// Writes the low byte first, as ZIP fields need, and drops bits above the sixteenth, so callers
// check ranges beforehand. For example, put32 of 0x04034b50 yields the bytes 50 4b 03 04.
void put16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kFolderMode = 040755;
// The high byte 3 names Unix as the host, which tells readers to look for a file mode in the upper
// half of the external attributes.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr std::uint16_t kNeeded = 20;

bool ascii_only(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

Result<std::string> deflate_raw(std::string_view in, int level)
{
    z_stream zs{};
    // Negative window bits give a bare Deflate stream without zlib's header and checksum; a ZIP
    // entry carries its own CRC instead.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(Error("deflate could not start"));
    // With room for the worst case, one deflate call can finish the stream, so any result but
    // Z_STREAM_END counts as failure.
    std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return fail(Error("deflate failed"));
    return out;
}

}  // namespace

ZipWriter::ZipWriter(std::chrono::system_clock::time_point when, int level) : level_(level)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int year = tm.tm_year + 1900;
    // The DOS year is a 7-bit offset from 1980, so 1980 + 127 = 2107 is the last one that fits.
    if (year < 1980 || year > 2107) {
        dos_date_ = (1 << 5) | 1;  // 1980-01-01
        dos_time_ = 0;
        return;
    }
    // 2024-03-15 gives (44 << 9) | (3 << 5) | 15 = 0x586F; tm_mon counts from 0, hence the + 1.
    dos_date_ = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:31 stores 15 and reads back as
    // 13:45:30.
    dos_time_ = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The name is written unchanged, so the closing "/" has to come from the caller.
Result<void> ZipWriter::add_folder(std::string_view name) { return add(name, {}, true); }

Result<void> ZipWriter::add_file(std::string_view name, std::string_view content) { return add(name, content, false); }

Result<void> ZipWriter::add(std::string_view name, std::string_view content, bool folder)
{
    if (finished_)
        return fail(Error("the archive is already finished"));
    if (name.empty() || name.size() > 0xffff)
        return fail(Error("entry name is empty or too long"));
    if (!names_.insert(std::string(name)).second)
        return fail(Error(fmt::format("entry '{}' already exists", name)));
    constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
    // 0xffff and 0xffffffff are the Zip64 markers in these fields, so both values are refused too;
    // the last entry accepted is number 65534.
    if (count_ + 1 >= 0xffff || content.size() >= kMax32 || out_.size() >= kMax32)
        return fail(Error("archive too large for the zip format"));

    // The checksum covers the uncompressed content; for a folder's empty content it is 0.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
    std::string packed;
    std::uint16_t method = 0;
    if (!folder) {
        packed = TRY(deflate_raw(content, level_));
        method = 8;
    }
    // 30 is the fixed size of the local header, before the name and data.
    if (packed.size() >= kMax32 || out_.size() + packed.size() + 30 + name.size() >= kMax32)
        return fail(Error("archive too large for the zip format"));
    // Bit 11 declares the name as UTF-8; plain ASCII names need no flag.
    const std::uint16_t flags = ascii_only(name) ? 0 : 0x0800;
    // Taken before the header is appended, because the directory record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out_.size());
    const auto csize = static_cast<std::uint32_t>(packed.size());
    const auto usize = static_cast<std::uint32_t>(content.size());

    put32(out_, 0x04034b50);
    put16(out_, kNeeded);
    put16(out_, flags);
    put16(out_, method);
    put16(out_, dos_time_);
    put16(out_, dos_date_);
    put32(out_, crc);
    put32(out_, csize);
    put32(out_, usize);
    put16(out_, static_cast<std::uint32_t>(name.size()));
    put16(out_, 0);
    out_.append(name);
    out_.append(packed);

    put32(directory_, 0x02014b50);
    put16(directory_, kMadeByUnix);
    put16(directory_, kNeeded);
    put16(directory_, flags);
    put16(directory_, method);
    put16(directory_, dos_time_);
    put16(directory_, dos_date_);
    put32(directory_, crc);
    put32(directory_, csize);
    put32(directory_, usize);
    put16(directory_, static_cast<std::uint32_t>(name.size()));
    put16(directory_, 0);  // extra
    put16(directory_, 0);  // comment
    put16(directory_, 0);  // disk
    put16(directory_, 0);  // internal attributes
    // The mode sits in the upper 16 bits and the DOS folder bit in the low byte: 0x81A40000 for a
    // file, 0x41ED0010 for a folder.
    put32(directory_, ((folder ? kFolderMode : kFileMode) << 16) | (folder ? 0x10u : 0u));
    put32(directory_, offset);
    directory_.append(name);
    ++count_;
    return {};
}

Result<std::string> ZipWriter::finish()
{
    if (finished_)
        return fail(Error("the archive is already finished"));
    // Set before the size check, so a finish that fails on size also spends the writer.
    finished_ = true;
    if (out_.size() + directory_.size() >= std::numeric_limits<std::uint32_t>::max())
        return fail(Error("archive too large for the zip format"));
    // Both values are read before out_ is moved from; the directory starts where the entries end.
    const auto cd_offset = static_cast<std::uint32_t>(out_.size());
    const auto cd_size = static_cast<std::uint32_t>(directory_.size());
    std::string out = std::move(out_);
    out.append(directory_);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(count_));
    put16(out, static_cast<std::uint32_t>(count_));
    put32(out, cd_size);
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace pelunox::packs
