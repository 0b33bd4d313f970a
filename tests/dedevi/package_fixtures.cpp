/*
 * Writes ZIP archives and OLE compound files byte by byte into strings, so that tests can choose
 * sizes, checksums and layouts a normal writer would not produce. Both formats rest on the same
 * little-endian helpers. For ZIP, an entry's body is stored, deflated on the spot or brought along
 * already deflated, and each local header has a matching directory record. For compound files, the
 * sector layout is settled first, because the header, the allocation table and the directory all
 * refer to sector numbers.
 */
#include "dedevi/package_fixtures.hpp"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace pelunox::test {

namespace {

// Appends the low 16 bits, least significant byte first; higher bits are dropped. Through put32,
// 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" that opens a ZIP file.
void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(std::string& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data)
{
    z_stream z{};
    // Negative window bits ask zlib for a raw deflate stream without its own header and trailer,
    // which is the form a ZIP entry holds.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The buffer has the worst-case size, so the single Z_FINISH call below can complete the
    // stream; the string is then cut to the bytes written.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries)
{
    std::string out, central;
    for (const auto& e : entries) {
        // The checksum covers the uncompressed bytes. A ready-made body brings its own, since its
        // plain bytes are not at hand.
        const uint32_t crc = e.deflated ? e.deflated->crc
                                        : static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
        // A ready-made body wins over the deflate flag, and the flag wins over storing the data as
        // it is.
        const std::string body = e.deflated ? e.deflated->body : e.deflate ? deflate_raw(e.data) : e.data;
        const uint64_t real = e.deflated ? e.deflated->size : e.data.size();
        // Only the uncompressed size can be overridden. The compressed size written below is the
        // body's real length, so the entry's extent stays right even when the declared size is
        // not.
        const uint32_t size = e.declared_size.value_or(static_cast<uint32_t>(std::min<uint64_t>(real, UINT32_MAX)));
        // Taken before the local header is appended, because the directory record must point at
        // the header's first byte.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t method = e.deflate || e.deflated ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, static_cast<uint32_t>(body.size())), put32(out, size);
        put16(out, static_cast<uint32_t>(e.name.size())), put16(out, 0);
        out += e.name;
        out += body;
        put32(central, 0x02014b50);
        put16(central, 20), put16(central, 20), put16(central, 0), put16(central, method);
        put16(central, 0), put16(central, 0x21);
        put32(central, crc), put32(central, static_cast<uint32_t>(body.size())), put32(central, size);
        put16(central, static_cast<uint32_t>(e.name.size())), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
        central += e.name;
    }
    const uint64_t cd_offset = out.size();
    out += central;
    const uint64_t count = entries.size();
    // The plain end record counts entries in 16 bits. For 70000 entries it holds 0xFFFF, and the
    // ZIP64 record written here carries the real count.
    if (count > 0xFFFF) {
        const uint64_t z64 = out.size();
        put32(out, 0x06064b50);
        // Length of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 +
        // 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45), put16(out, 45), put32(out, 0), put32(out, 0);
        put64(out, count), put64(out, count), put64(out, central.size()), put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0), put64(out, z64), put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0);
    put16(out, count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
    put16(out, count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
    put32(out, static_cast<uint32_t>(central.size())), put32(out, static_cast<uint32_t>(cd_offset)), put16(out, 0);
    return out;
}

std::string make_zip_with_entries(size_t count)
{
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        entries.push_back({"e" + std::to_string(i), ""});
    return make_zip(entries);
}

ZipEntry zeros_entry(std::string name, size_t size, std::optional<uint32_t> declared)
{
    // Deflated a megabyte at a time, so the zeros never sit in memory whole.
    const std::string chunk(1 << 20, '\0');
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Keeps the real size beside the body, so a declared size that differs from it does not lose
    // it.
    ZipEntry::Deflated d;
    d.size = size;
    uLong crc = crc32(0, nullptr, 0);
    std::string out_chunk(1 << 16, '\0');
    size_t left = size;
    int flush = Z_NO_FLUSH;
    // Runs at least once, so a size of 0 still yields a finished stream. For 2.5 MiB it feeds 1, 1
    // and 0.5 MiB, and the last piece carries Z_FINISH.
    do {
        size_t n = std::min(left, chunk.size());
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), n);
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer may mean that more output is waiting, so deflate is called again
        // until it leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out_chunk.data());
            z.avail_out = static_cast<uInt>(out_chunk.size());
            deflate(&z, flush);
            d.body.append(out_chunk.data(), out_chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    d.crc = static_cast<uint32_t>(crc);
    ZipEntry e;
    e.name = std::move(name);
    e.declared_size = declared;
    e.deflated = std::move(d);
    return e;
}

std::string make_cfb(const std::vector<CfbStream>& streams)
{
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
    const size_t entries = streams.size() + 1;
    // Four 128-byte entries fill a directory sector, and the root takes one: three streams need 1
    // sector, four need 2.
    const uint32_t dir_sectors = static_cast<uint32_t>((entries + 3) / 4);
    uint64_t data_sectors = 0;
    for (const auto& s : streams)
        data_sectors += (s.data.size() + 511) / 512;
    // FAT sectors first, then the DIFAT sectors that list FAT sectors past
    // the header's 109, then the directory and the streams.
    uint32_t fat_sectors = 1, difat_sectors = 0;
    // The FAT also describes its own sectors and the DIFAT's, so adding one raises the total. The
    // count grows until 128 entries per sector cover everything. 110 FAT sectors need 1 DIFAT
    // sector, 237 need 2.
    for (;;) {
        difat_sectors = fat_sectors > 109 ? (fat_sectors - 109 + 126) / 127 : 0;
        const uint64_t total = fat_sectors + difat_sectors + dir_sectors + data_sectors;
        if (uint64_t(fat_sectors) * 128 >= total)
            break;
        ++fat_sectors;
    }
    std::vector<uint32_t> fat(size_t(fat_sectors) * 128, kFree);
    for (uint32_t i = 0; i < fat_sectors; ++i)
        fat[i] = kFatSect;
    for (uint32_t i = 0; i < difat_sectors; ++i)
        fat[fat_sectors + i] = kDifSect;
    const uint32_t dir_start = fat_sectors + difat_sectors;
    for (uint32_t i = 0; i < dir_sectors; ++i)
        fat[dir_start + i] = i + 1 < dir_sectors ? dir_start + i + 1 : kEnd;
    uint32_t next = dir_start + dir_sectors;
    std::vector<uint32_t> starts;
    std::string data;
    for (const auto& s : streams) {
        uint32_t sectors = static_cast<uint32_t>((s.data.size() + 511) / 512);
        // An empty stream owns no sector, so its chain ends at once and next does not move.
        starts.push_back(sectors ? next : kEnd);
        for (uint32_t k = 0; k < sectors; ++k)
            fat.at(next + k) = k + 1 < sectors ? next + k + 1 : kEnd;
        next += sectors;
        data += s.data;
        // Pads to a whole sector, so the next stream starts where its sector number says: 5000
        // bytes take 10 sectors, with 120 zeros at the end.
        data.resize(data.size() + (sectors * size_t(512) - s.data.size()), '\0');
    }
    std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.resize(0x18, '\0');
    put16(out, 0x3E), put16(out, 3), put16(out, 0xFFFE), put16(out, 9), put16(out, 6);
    out.resize(0x2C, '\0');
    put32(out, fat_sectors), put32(out, dir_start), put32(out, 0), put32(out, 0 /* every stream in regular sectors */);
    put32(out, kEnd), put32(out, 0), put32(out, difat_sectors ? fat_sectors : kEnd), put32(out, difat_sectors);
    // These 109 slots end the header at exactly 512 bytes, so sector n starts at byte 512 * (n +
    // 1).
    for (uint32_t i = 0; i < 109; ++i)
        put32(out, i < fat_sectors ? i : kFree);
    for (uint32_t v : fat)
        put32(out, v);
    for (uint32_t d = 0; d < difat_sectors; ++d) {
        for (uint32_t k = 0; k < 127; ++k) {
            const uint32_t index = 109 + d * 127 + k;
            put32(out, index < fat_sectors ? index : kFree);
        }
        put32(out, d + 1 < difat_sectors ? fat_sectors + d + 1 : kEnd);
    }
    // Lays out one 128-byte directory entry. The 64-byte name field leaves room for 31 characters
    // and a terminator, and the stored length counts both in bytes: 10 for "Data".
    auto entry = [&](const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start, uint32_t size) {
        std::string e;
        for (char c : name)
            put16(e, static_cast<unsigned char>(c));
        put16(e, 0);
        e.resize(64, '\0');
        put16(e, static_cast<uint32_t>((name.size() + 1) * 2));
        e += static_cast<char>(type);
        e += static_cast<char>(1);
        put32(e, kFree), put32(e, right), put32(e, child);
        e.resize(0x74, '\0');
        put32(e, start), put32(e, size), put32(e, 0);
        return e;
    };
    std::string dir = entry("Root Entry", 5, kFree, streams.empty() ? kFree : 1, kEnd, 0);
    for (size_t i = 0; i < streams.size(); ++i) {
        // Stream i sits at directory index i + 1, so its right sibling is i + 2. The streams form
        // a plain list in argument order, hanging from the root's child.
        uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree;
        dir += entry(streams[i].name, 2, right, kFree, starts[i], static_cast<uint32_t>(streams[i].data.size()));
    }
    dir.resize(dir_sectors * 512, '\0');
    out += dir;
    out += data;
    return out;
}

}  // namespace pelunox::test
