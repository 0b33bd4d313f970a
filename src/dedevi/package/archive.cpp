#include "dedevi/package/archive.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/heap.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/file_image.hpp"

// libdeflate 1.14 reads the processor's features with three cpuid
// instructions the first time it inflates or sums. A virtual machine traps
// each one (3 us here: a hundredth of a small docx's whole conversion),
// and the C library has read the same features at the start of every
// process. Where libdeflate's record of them is within reach (its static
// archive, as the converter's command links it; the shared library keeps
// it to itself), the C library's answer is written there, in libdeflate
// 1.14's layout, before libdeflate first looks.
#if defined(__x86_64__) && LIBDEFLATE_VERSION_MAJOR == 1 && LIBDEFLATE_VERSION_MINOR == 14
#if __has_include(<sys/platform/x86.h>)
// glibc 2.36's header names C's _Bool, which C++ spells bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define PELUNOX_SHARE_CPU_FEATURES 1
extern "C" __attribute__((weak)) volatile uint32_t libdeflate_x86_cpu_features;
#endif
#endif

namespace pelunox::dedevi {

namespace {

constexpr std::string_view kArchiveTarget = "dedevi::package::archive";

std::string_view strip_slashes(std::string_view name)
{
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    return name;
}

// Output is produced in slices this large so that each slice is still in
// cache when its CRC is taken.
constexpr size_t kEntrySlice = size_t(1) << 18;

// Where one entry's bytes come from: stored bytes copied as they are, or a
// raw DEFLATE stream inflated on the way. `produce` writes at most `room`
// bytes to `dest` and returns how many; it sets `end` when the entry is
// complete and `failed` (with `error`) when it is unreadable.
class EntrySource {
public:
    EntrySource(std::string_view data, bool deflated, std::string& error)
        : data_(data),
          deflated_(deflated),
          error_(error)
    {}
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;
    ~EntrySource()
    {
        if (inflating_)
            inflateEnd(&z_);
    }

    bool start()
    {
        if (!deflated_)
            return true;
        if (inflateInit2(&z_, -15) != Z_OK) {
            error_ = "inflate could not start";
            return false;
        }
        inflating_ = true;
        // The archive is at most limits::max_input_bytes: one input is enough.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
        z_.avail_in = static_cast<uInt>(data_.size());
        return true;
    }

    size_t produce(char* dest, size_t room, bool& end, bool& failed)
    {
        return deflated_ ? inflate_into(dest, room, end, failed) : read_into(dest, room, end);
    }

private:
    size_t read_into(char* dest, size_t room, bool& end)
    {
        const size_t n = std::min(room, data_.size());
        std::memcpy(dest, data_.data(), n);
        data_.remove_prefix(n);
        end = n == 0;
        return n;
    }

    size_t inflate_into(char* dest, size_t room, bool& end, bool& failed)
    {
        z_.next_out = reinterpret_cast<Bytef*>(dest);
        z_.avail_out = static_cast<uInt>(room);
        while (z_.avail_out > 0) {
            int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                end = true;
                break;
            }
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) {
                error_ = "compressed data ends early";
                failed = true;
                break;
            }
            if (rc != Z_OK) {
                error_ = z_.msg ? z_.msg : "invalid deflate data";
                failed = true;
                break;
            }
        }
        return room - z_.avail_out;
    }

    std::string_view data_;
    bool deflated_;
    std::string& error_;
    bool inflating_ = false;
    z_stream z_{};
};

// The size `out` grows to next: first the capacity reserved for the declared
// size, then doubling, never past `limit`.
size_t next_entry_size(const std::string& out, uint64_t limit)
{
    const size_t used = out.size();
    uint64_t target = used < out.capacity() ? out.capacity() : std::max<uint64_t>(65536, uint64_t(used) * 2);
    return static_cast<size_t>(std::min<uint64_t>(limit, target));
}

// Reads up to `limit` bytes of the entry into `out` with one CRC pass. The
// buffer grows without being zero-filled first: every byte kept was written
// by the source.
bool read_entry(EntrySource& source, uint64_t limit, std::string& out, uLong& crc)
{
    bool end = false;
    bool failed = false;
    while (!end && !failed && out.size() < limit) {
        size_t used = out.size();
        const size_t target = next_entry_size(out, limit);
        // The library may offer more room than asked for; only `target` is used.
        out.resize_and_overwrite(target, [&](char* p, size_t) {
            while (used < target && !end && !failed) {
                const size_t got = source.produce(p + used, std::min(target - used, kEntrySlice), end, failed);
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p + used), got);
                used += got;
            }
            return used;
        });
    }
    return !failed;
}

// `advice` for the whole pages of `page` bytes inside the buffer, when
// more than `fewest` of them fit.
void advise_inside(char* data, size_t size, uintptr_t page, int advice, uintptr_t fewest = 0)
{
    const auto start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > start + fewest * page)
        madvise(reinterpret_cast<void*>(start), end - start, advice);
}

// A large part buffer is asked to be backed by 2 MiB pages before it is
// written: one fault then maps 512 times as much as a 4 KiB fault. Only the
// whole huge pages inside the buffer are named; the rest stays as it is.
void back_with_huge_pages(char* data, size_t size)
{
    if (huge_pages_wanted())
        advise_inside(data, size, uintptr_t(2) << 20, MADV_HUGEPAGE);
}

// A part buffer about to be written whole is mapped in one call, not a
// fault per page as it is written: 107 faults, 0.05 ms, for a template's
// 438 KB styles part. Only up to kPopulated bytes are mapped ahead, so a
// declared size that lies (a zip bomb's) never becomes resident unwritten.
// Kernels without the call leave the buffer to fault as before.
constexpr size_t kPopulated = size_t(8) << 20;
void map_ahead(char* data, size_t size)
{
#ifdef MADV_POPULATE_WRITE
    advise_inside(data, std::min(size, kPopulated), 4096, MADV_POPULATE_WRITE, 16);
#else
    (void)data;
    (void)size;
#endif
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The thread's decompressor, kept for its later entries: each new one is
// 11 KB that libdeflate allocates and clears, 6% of the instructions of a
// small book's whole conversion. Every call starts afresh on the same one.
// One that could not be had is asked for again with the next entry.
#ifdef PELUNOX_SHARE_CPU_FEATURES
bool share_cpu_features()
{
    if (&libdeflate_x86_cpu_features == nullptr || libdeflate_x86_cpu_features != 0)
        return false;
    // libdeflate 1.14's bits: SSE2, PCLMUL, AVX, AVX2, BMI2, and "known".
    uint32_t features = 0x80000000u;
    if (CPU_FEATURE_ACTIVE(SSE2))
        features |= 0x01;
    if (CPU_FEATURE_ACTIVE(PCLMULQDQ))
        features |= 0x02;
    if (CPU_FEATURE_ACTIVE(AVX))
        features |= 0x04;
    if (CPU_FEATURE_ACTIVE(AVX2))
        features |= 0x08;
    if (CPU_FEATURE_ACTIVE(BMI2))
        features |= 0x10;
    libdeflate_x86_cpu_features = features;
    return true;
}
#endif

libdeflate_decompressor* thread_decompressor()
{
#ifdef PELUNOX_SHARE_CPU_FEATURES
    [[maybe_unused]] static const bool shared = share_cpu_features();
#endif
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> kept;
    if (!kept)
        kept.reset(libdeflate_alloc_decompressor());
    return kept.get();
}

enum class WholeInflate { Done, SizeLied, Failed };

// Inflates a DEFLATE entry in one call into a buffer of its declared size,
// which is much faster than streaming it through zlib. When the declared
// size turns out too small the caller streams the entry instead, under the
// same cap.
WholeInflate inflate_whole(std::string_view input, uint64_t declared_size, std::string& out, uLong& crc,
                           std::string& error)
{
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (!decompressor) {
        error = "inflate could not start";
        return WholeInflate::Failed;
    }
    libdeflate_result result = LIBDEFLATE_SUCCESS;
    out.resize_and_overwrite(declared_size, [&](char* p, size_t room) {
        size_t produced = 0;
        result = libdeflate_deflate_decompress(decompressor, input.data(), input.size(), p, declared_size, &produced);
        return result == LIBDEFLATE_SUCCESS ? produced : 0;
    });
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        return WholeInflate::SizeLied;
    if (result != LIBDEFLATE_SUCCESS) {
        error = "invalid deflate data";
        return WholeInflate::Failed;
    }
    crc = libdeflate_crc32(static_cast<uint32_t>(crc), out.data(), out.size());
    return WholeInflate::Done;
}

// One entry of the central directory.
struct ZipEntry {
    std::string_view name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;
};

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kEncryptedFlag = 1;

uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

uint32_t le32(std::string_view b, size_t at) { return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16; }

uint64_t le64(std::string_view b, size_t at) { return uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32; }

bool fits(std::string_view b, uint64_t at, uint64_t n) { return at <= b.size() && n <= b.size() - at; }

ConvertError unreadable(std::string_view why)
{
    return ConvertError::malformed("not a readable zip archive: " + std::string(why));
}

// Over a file's image (see FileImage), a range is read from the file the
// first time it is looked at; over bytes in memory it is there already.
// False when the file no longer holds it.
bool load(const FileImage* image, uint64_t offset, uint64_t size) { return !image || image->load(offset, size); }

constexpr std::string_view kFileChanged = "the file shrank or could not be read while it was converted";

ConvertError lost_from_the_file(const std::string& part)
{
    return ConvertError::malformed_part(part, "corrupt archive entry: " + std::string(kFileChanged));
}

// Where the central directory lies and how many entries it names, from the
// end-of-directory record (and its ZIP64 form when one of its fields is full).
struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

Expected<Directory> find_directory(std::string_view bytes, const FileImage* image)
{
    constexpr size_t kEnd = 22;
    if (bytes.size() < kEnd)
        return failure(unreadable("Not a zip archive"));
    // The record ends the file, after a comment of at most 65535 bytes.
    const size_t lowest = bytes.size() - kEnd > 65535 ? bytes.size() - kEnd - 65535 : 0;
    if (!load(image, lowest, bytes.size() - lowest))
        return failure(unreadable(kFileChanged));
    size_t at = bytes.size() - kEnd;
    for (;; --at) {
        if (le32(bytes, at) == 0x06054b50 && at + kEnd + le16(bytes, at + 20) <= bytes.size())
            break;
        if (at == lowest)
            return failure(unreadable("Not a zip archive"));
    }
    Directory dir{le16(bytes, at + 10), le32(bytes, at + 16), le32(bytes, at + 12)};
    if (dir.entries == 0xFFFF || dir.offset == 0xFFFFFFFF || dir.size == 0xFFFFFFFF) {
        if (at >= 20 && load(image, at - 20, 20) && le32(bytes, at - 20) == 0x07064b50) {
            const uint64_t z64 = le64(bytes, at - 20 + 8);
            if (!fits(bytes, z64, 56) || !load(image, z64, 56) || le32(bytes, size_t(z64)) != 0x06064b50)
                return failure(unreadable("Zip64 end of central directory not found"));
            dir =
                Directory{le64(bytes, size_t(z64) + 32), le64(bytes, size_t(z64) + 48), le64(bytes, size_t(z64) + 40)};
        }
    }
    if (!fits(bytes, dir.offset, dir.size))
        return failure(unreadable("Central directory lies outside the file"));
    if (!load(image, dir.offset, dir.size))
        return failure(unreadable(kFileChanged));
    return dir;
}

// The sizes and offset that a ZIP64 extra field holds for the fields whose
// 32-bit value is full, in that order.
bool read_zip64_extra(std::string_view extra, ZipEntry& e)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = le16(extra, at), len = le16(extra, at + 2);
        if (at + 4 + len > extra.size())
            return false;
        if (id == 0x0001) {
            std::string_view field = extra.substr(at + 4, len);
            size_t pos = 0;
            for (uint64_t* value : {&e.size, &e.compressed_size, &e.local_offset}) {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (pos + 8 > field.size())
                    return false;
                *value = le64(field, pos);
                pos += 8;
            }
            return true;
        }
        at += 4 + size_t(len);
    }
    return true;
}

}  // namespace

// The central directory of the caller's bytes, read once when the package
// opens; entries are found by their exact names, the first of equal names
// winning. Over a file's image, an entry's bytes are read from the file
// when it is first read.
struct Package::Archive {
    std::string_view bytes;
    const FileImage* image = nullptr;
    std::vector<ZipEntry> entries;
    std::unordered_map<std::string_view, size_t> by_name;

    const ZipEntry* find(std::string_view name) const
    {
        auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : &entries[it->second];
    }
};

Package::Package(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Expected<Package> Package::open(std::string_view bytes)
{
    const FileImage* image = FileImage::lent_for(bytes);
    const Directory dir = TRY(find_directory(bytes, image));
    if (dir.entries > limits::max_entry_count)
        return failure(
            ConvertError::resource_limit("max_entry_count", fmt::format("archive contains {} entries", dir.entries)));
    auto archive = std::make_unique<Archive>();
    archive->bytes = bytes;
    archive->image = image;
    archive->entries.reserve(size_t(dir.entries));
    archive->by_name.reserve(size_t(dir.entries));
    const std::string_view central = bytes.substr(size_t(dir.offset), size_t(dir.size));
    size_t at = 0;
    for (uint64_t i = 0; i < dir.entries; ++i) {
        if (!fits(central, at, 46) || le32(central, at) != 0x02014b50)
            return failure(unreadable("Not a zip archive"));
        const size_t name_len = le16(central, at + 28), extra_len = le16(central, at + 30),
                     comment_len = le16(central, at + 32);
        if (!fits(central, at + 46, uint64_t(name_len) + extra_len + comment_len))
            return failure(unreadable("Not a zip archive"));
        ZipEntry e;
        e.flags = le16(central, at + 8);
        e.method = le16(central, at + 10);
        e.crc = le32(central, at + 16);
        e.compressed_size = le32(central, at + 20);
        e.size = le32(central, at + 24);
        e.local_offset = le32(central, at + 42);
        e.name = central.substr(at + 46, name_len);
        if (!read_zip64_extra(central.substr(at + 46 + name_len, extra_len), e))
            return failure(unreadable("Invalid Zip64 extra field"));
        at += 46 + name_len + extra_len + comment_len;
        archive->by_name.emplace(e.name, archive->entries.size());
        archive->entries.push_back(e);
    }
    return Package(std::move(archive));
}

namespace {

// The stored bytes of an entry, after its local header.
Expected<std::string_view> entry_data(std::string_view bytes, const FileImage* image, const ZipEntry& e,
                                      const std::string& key)
{
    if (!fits(bytes, e.local_offset, 30))
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: no local header"));
    // The header and the data after it in one read where the header's
    // name and extra field are about as long as the directory's.
    constexpr uint64_t kExtraRoom = 64;
    const uint64_t likely = 30 + e.name.size() + kExtraRoom + e.compressed_size;
    if (!load(image, e.local_offset, std::min<uint64_t>(likely, bytes.size() - e.local_offset)))
        return failure(lost_from_the_file(key));
    if (le32(bytes, size_t(e.local_offset)) != 0x04034b50)
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: no local header"));
    const uint64_t start =
        e.local_offset + 30 + le16(bytes, size_t(e.local_offset) + 26) + le16(bytes, size_t(e.local_offset) + 28);
    if (!fits(bytes, start, e.compressed_size))
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: compressed data ends early"));
    if (!load(image, start, e.compressed_size))
        return failure(lost_from_the_file(key));
    return bytes.substr(size_t(start), size_t(e.compressed_size));
}

}  // namespace

Expected<std::optional<PartBytes>> Package::part(std::string_view name)
{
    std::string key(strip_slashes(name));
    // A part read before and let go (release) is read again, its bytes
    // counted once.
    bool counted = false;
    if (auto it = cache_.find(key); it != cache_.end()) {
        if (it->second)
            return it->second;
        counted = true;
    }
    TRY(conversion::check_time());
    const ZipEntry* entry = archive_->find(key);
    if (!entry)
        return std::optional<PartBytes>{};
    const ZipEntry& st = *entry;
    if (st.size > limits::max_entry_bytes)
        return failure(ConvertError::resource_limit("max_entry_bytes",
                                                    fmt::format("{} declares {} decompressed bytes", key, st.size)));
    const uint64_t remaining = counted                            ? limits::max_entry_bytes
                               : total_ > limits::max_total_bytes ? 0
                                                                  : limits::max_total_bytes - total_;
    const uint64_t cap = std::min(remaining, limits::max_entry_bytes);

    if (st.flags & kEncryptedFlag)
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: the entry is encrypted"));
    if (st.method != kStored && st.method != kDeflated)
        return failure(ConvertError::malformed_part(
            key, fmt::format("corrupt archive entry: compression method {} is not supported", st.method)));
    const bool deflated = st.method == kDeflated;
    const std::string_view stored = TRY(entry_data(archive_->bytes, archive_->image, st, key));
    auto data = std::make_shared<std::string>();
    data->reserve(static_cast<size_t>(std::min<uint64_t>(st.size, cap) + 1));
    back_with_huge_pages(data->data(), data->capacity());
    if (deflated && st.size <= cap)
        map_ahead(data->data(), static_cast<size_t>(st.size));
    std::string error;
    uLong crc = crc32(0, nullptr, 0);
    bool ok = false;
    bool streamed = true;
    if (deflated && st.size <= cap) {
        WholeInflate whole = inflate_whole(stored, st.size, *data, crc, error);
        streamed = whole == WholeInflate::SizeLied;
        ok = whole == WholeInflate::Done;
        if (streamed) {
            data->clear();
            crc = crc32(0, nullptr, 0);
        }
    }
    if (streamed) {
        EntrySource source(stored, deflated, error);
        ok = source.start() && read_entry(source, cap + 1, *data, crc);
    }
    if (data->size() > cap) {
        if (remaining >= limits::max_entry_bytes)
            return failure(ConvertError::resource_limit("max_entry_bytes", key + " exceeds the decompression cap"));
        return failure(ConvertError::resource_limit(
            "max_total_bytes", key + " exceeds the archive's remaining decompression budget"));
    }
    if (!ok)
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: " + error));
    if (crc != st.crc)
        return failure(ConvertError::malformed_part(key, "corrupt archive entry: CRC mismatch"));
    if (data->capacity() > data->size() * 2 + 65536)
        data->shrink_to_fit();  // a declared size that lied upwards
    if (!counted)
        total_ += data->size();
    PartBytes shared = std::move(data);
    cache_.insert_or_assign(key, shared);
    return std::optional<PartBytes>(shared);
}

Expected<std::optional<PartBytes>> Package::optional_part(std::string_view name)
{
    auto result = part(name);
    if (result || result.error().is_limit())
        return result;
    logging::warn(kArchiveTarget, fmt::format("skipping corrupt part {}: {}", name, result.error().display()));
    return std::optional<PartBytes>{};
}

Expected<std::optional<Element>> Package::optional_xml_part(std::string_view name, std::span<const xml::Unread> unread)
{
    auto bytes = TRY(optional_part(name));
    if (!bytes)
        return std::optional<Element>{};
    auto parsed = xml::parse_xml(**bytes, unread);
    release(name);
    if (parsed)
        return std::optional<Element>(std::move(*parsed));
    if (parsed.error().is_limit())
        return failure(std::move(parsed.error()));
    logging::warn(kArchiveTarget, fmt::format("skipping corrupt part {}: {}", name, parsed.error().display()));
    return std::optional<Element>{};
}

Expected<bool> Package::optional_xml_part(std::string_view name, xml::Sink& sink, std::span<const xml::Unread> unread)
{
    auto bytes = TRY(optional_part(name));
    if (!bytes)
        return false;
    auto read = xml::read_xml(**bytes, sink, unread);
    release(name);
    if (read)
        return true;
    if (read.error().is_limit())
        return failure(std::move(read.error()));
    logging::warn(kArchiveTarget, fmt::format("skipping corrupt part {}: {}", name, read.error().display()));
    return false;
}

Expected<Element> Package::required_xml_part(std::string_view name)
{
    auto bytes = TRY(part(name));
    if (!bytes)
        return failure(ConvertError::missing_part(std::string(name)));
    auto parsed = xml::parse_xml(**bytes);
    release(name);
    return parsed;
}

// The tree holds what it needs of the part: its bytes go (unless a caller
// holds them), and the trees built after it reuse their memory.
void Package::release(std::string_view name)
{
    if (auto it = cache_.find(std::string(strip_slashes(name))); it != cache_.end())
        it->second = nullptr;
}

bool Package::has_part(std::string_view name) const { return archive_->find(strip_slashes(name)) != nullptr; }

uint64_t Package::declared_size(std::string_view name) const
{
    const ZipEntry* entry = archive_->find(strip_slashes(name));
    return entry ? entry->size : 0;
}

std::vector<std::string> Package::entry_names() const
{
    std::vector<std::string> names;
    names.reserve(archive_->entries.size());
    for (const ZipEntry& e : archive_->entries)
        names.emplace_back(e.name);
    return names;
}

namespace archive {

std::optional<ConvertError> probe_ole(std::string_view bytes)
{
    if (!ole::has_signature(bytes))
        return std::nullopt;
    auto file = ole::CompoundFile::open(bytes);
    if (file && (file->exists("EncryptionInfo") || file->exists("EncryptedPackage")))
        return ConvertError::encrypted();
    return ConvertError::malformed("OLE compound document where an OOXML package was expected (legacy binary format?)");
}

}  // namespace archive

namespace binary {

namespace {

ConvertError ole_read_error(ole::CompoundFile::ReadError error, std::string_view name)
{
    switch (error) {
    case ole::CompoundFile::ReadError::Missing:
        return ConvertError::missing_part(std::string(name));
    case ole::CompoundFile::ReadError::TooLong:
        return ConvertError::resource_limit("max_entry_bytes", fmt::format("{} stream exceeds the read cap", name));
    case ole::CompoundFile::ReadError::Damaged:
        break;
    }
    return ConvertError::malformed_part(name, "unreadable stream: damaged sector chain");
}

}  // namespace

Expected<std::string> read_ole_stream(const ole::CompoundFile& file, std::string_view name)
{
    auto data = file.read(name, limits::max_entry_bytes);
    if (!data)
        return failure(ole_read_error(data.error(), name));
    return std::move(*data);
}

Expected<std::string_view> ole_stream_view(const ole::CompoundFile& file, std::string_view name, LargeBuffer& storage)
{
    auto data = file.view(name, limits::max_entry_bytes, storage);
    if (!data)
        return failure(ole_read_error(data.error(), name));
    return *data;
}

}  // namespace binary

}  // namespace pelunox::dedevi
