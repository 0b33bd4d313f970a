#include "dedevi/package/archive.hpp"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/log.hpp"
#include "loadable/zip_api.hpp"

namespace pelunox::dedevi {

namespace {

constexpr std::string_view kArchiveTarget = "dedevi::package::archive";

// libzip's functions; Package::open loads them before any other call.
const loadable::ZipApi& libzip() { return *loadable::load_zip().value(); }

std::string_view strip_slashes(std::string_view name)
{
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    return name;
}

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { libzip().fclose(f); }
};

// Output is produced in slices this large so that each slice is still in
// cache when its CRC is taken.
constexpr size_t kEntrySlice = size_t(1) << 18;

// Where one entry's bytes come from: stored bytes read as they are, or a raw
// DEFLATE stream inflated on the way. `produce` writes at most `room` bytes
// to `dest` and returns how many; it sets `end` when the entry is complete
// and `failed` (with `error`) when it is unreadable.
class EntrySource {
public:
    EntrySource(zip_file_t* file, bool deflated, std::string& error) : file_(file), deflated_(deflated), error_(error) {}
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
        input_ = std::make_unique_for_overwrite<char[]>(kEntrySlice);
        return true;
    }

    size_t produce(char* dest, size_t room, bool& end, bool& failed)
    {
        return deflated_ ? inflate_into(dest, room, end, failed) : read_into(dest, room, end, failed);
    }

private:
    size_t read_into(char* dest, size_t room, bool& end, bool& failed)
    {
        zip_int64_t n = libzip().fread(file_, dest, room);
        if (n < 0) {
            error_ = libzip().error_strerror(libzip().file_get_error(file_));
            failed = true;
            return 0;
        }
        end = n == 0;
        return static_cast<size_t>(n);
    }

    size_t inflate_into(char* dest, size_t room, bool& end, bool& failed)
    {
        z_.next_out = reinterpret_cast<Bytef*>(dest);
        z_.avail_out = static_cast<uInt>(room);
        // Inflate runs before more input is read: the stream may end with
        // the input already consumed and only output room missing.
        while (z_.avail_out > 0) {
            int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                end = true;
                break;
            }
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) {
                zip_int64_t n = libzip().fread(file_, input_.get(), kEntrySlice);
                if (n <= 0) {
                    error_ = n < 0 ? libzip().error_strerror(libzip().file_get_error(file_)) : "compressed data ends early";
                    failed = true;
                    break;
                }
                z_.next_in = reinterpret_cast<Bytef*>(input_.get());
                z_.avail_in = static_cast<uInt>(n);
            } else if (rc != Z_OK) {
                error_ = z_.msg ? z_.msg : "invalid deflate data";
                failed = true;
                break;
            }
        }
        return room - z_.avail_out;
    }

    zip_file_t* file_;
    bool deflated_;
    std::string& error_;
    bool inflating_ = false;
    z_stream z_{};
    std::unique_ptr<char[]> input_;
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

// A large part buffer is asked to be backed by 2 MiB pages before it is
// written: one fault then maps 512 times as much as a 4 KiB fault. Only the
// whole huge pages inside the buffer are named; the rest stays as it is.
void back_with_huge_pages(char* data, size_t size)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const auto start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

enum class WholeInflate { Done, SizeLied, Failed };

// Inflates a DEFLATE entry in one call into a buffer of its declared size,
// which is much faster than streaming it through zlib. When the declared
// size turns out too small the caller streams the entry instead, under the
// same cap.
WholeInflate inflate_whole(zip_file_t* file, uint64_t compressed_size, uint64_t declared_size, std::string& out,
                           uLong& crc, std::string& error)
{
    auto input = std::make_unique_for_overwrite<char[]>(compressed_size);
    zip_int64_t n = libzip().fread(file, input.get(), compressed_size);
    if (n < 0 || static_cast<uint64_t>(n) != compressed_size) {
        error = n < 0 ? libzip().error_strerror(libzip().file_get_error(file)) : "compressed data ends early";
        return WholeInflate::Failed;
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) {
        error = "inflate could not start";
        return WholeInflate::Failed;
    }
    libdeflate_result result = LIBDEFLATE_SUCCESS;
    out.resize_and_overwrite(declared_size, [&](char* p, size_t room) {
        size_t produced = 0;
        result = libdeflate_deflate_decompress(decompressor.get(), input.get(), compressed_size, p, declared_size,
                                               &produced);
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

}  // namespace

struct Package::Archive {
    zip_t* zip = nullptr;
    uint64_t bytes_size = 0;
    ~Archive()
    {
        if (zip)
            libzip().discard(zip);
    }
};

Package::Package(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Expected<Package> Package::open(std::string_view bytes)
{
    if (const auto& loaded = loadable::load_zip(); !loaded)
        return failure(ConvertError::unsupported("cannot read zip archives: " + loaded.error().message()));
    zip_error_t error;
    libzip().error_init(&error);
    zip_source_t* source = libzip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = libzip().error_strerror(&error);
        libzip().error_fini(&error);
        return failure(ConvertError::malformed("not a readable zip archive: " + text));
    }
    zip_t* zip = libzip().open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        std::string text = libzip().error_strerror(&error);
        libzip().error_fini(&error);
        libzip().source_free(source);
        return failure(ConvertError::malformed("not a readable zip archive: " + text));
    }
    libzip().error_fini(&error);
    auto archive = std::make_unique<Archive>();
    archive->zip = zip;
    archive->bytes_size = bytes.size();
    zip_int64_t entries = libzip().get_num_entries(zip, 0);
    if (entries > static_cast<zip_int64_t>(limits::max_entry_count))
        return failure(ConvertError::resource_limit("max_entry_count", fmt::format("archive contains {} entries", entries)));
    return Package(std::move(archive));
}

Expected<std::optional<PartBytes>> Package::part(std::string_view name)
{
    std::string key(strip_slashes(name));
    if (auto it = cache_.find(key); it != cache_.end())
        return it->second;
    TRY(conversion::check_time());
    zip_int64_t index = libzip().name_locate(archive_->zip, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) {
        int code = libzip().error_code_zip(libzip().get_error(archive_->zip));
        libzip().error_clear(archive_->zip);
        if (code == ZIP_ER_NOENT || code == ZIP_ER_OK)
            return std::optional<PartBytes>{};
        return failure(ConvertError::malformed_part(key, std::string("unreadable archive entry: ") +
                                                             libzip().strerror(archive_->zip)));
    }
    zip_stat_t st;
    libzip().stat_init(&st);
    if (libzip().stat_index(archive_->zip, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        return failure(ConvertError::malformed_part(key, std::string("unreadable archive entry: ") +
                                                             libzip().strerror(archive_->zip)));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits::max_entry_bytes)
        return failure(ConvertError::resource_limit("max_entry_bytes",
                                                    fmt::format("{} declares {} decompressed bytes", key, st.size)));
    const uint64_t remaining = total_ > limits::max_total_bytes ? 0 : limits::max_total_bytes - total_;
    const uint64_t cap = std::min(remaining, limits::max_entry_bytes);

    const bool raw = (st.valid & ZIP_STAT_COMP_METHOD) &&
                     (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE) &&
                     !((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE);
    const bool deflated = raw && st.comp_method == ZIP_CM_DEFLATE;
    auto open_entry = [&] {
        return std::unique_ptr<zip_file_t, ZipFileCloser>(
            libzip().fopen_index(archive_->zip, static_cast<zip_uint64_t>(index), raw ? ZIP_FL_COMPRESSED : 0));
    };
    auto file = open_entry();
    if (!file)
        return failure(ConvertError::malformed_part(key, std::string("corrupt archive entry: ") +
                                                             libzip().strerror(archive_->zip)));
    auto data = std::make_shared<std::string>();
    if (st.valid & ZIP_STAT_SIZE) {
        data->reserve(static_cast<size_t>(std::min<uint64_t>(st.size, cap) + 1));
        back_with_huge_pages(data->data(), data->capacity());
    }
    std::string error;
    uLong crc = crc32(0, nullptr, 0);
    bool ok = false;
    bool streamed = true;
    if (deflated && (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && st.size <= cap &&
        st.comp_size <= archive_->bytes_size) {
        WholeInflate whole = inflate_whole(file.get(), st.comp_size, st.size, *data, crc, error);
        streamed = whole == WholeInflate::SizeLied;
        ok = whole == WholeInflate::Done;
        if (streamed) {
            data->clear();
            crc = crc32(0, nullptr, 0);
            file = open_entry();
            if (!file)
                return failure(ConvertError::malformed_part(key, std::string("corrupt archive entry: ") +
                                                                     libzip().strerror(archive_->zip)));
        }
    }
    if (streamed) {
        EntrySource source(file.get(), deflated, error);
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
    if (raw && (st.valid & ZIP_STAT_CRC)) {
        if (crc != st.crc)
            return failure(ConvertError::malformed_part(key, "corrupt archive entry: CRC mismatch"));
    }
    if (data->capacity() > data->size() * 2 + 65536)
        data->shrink_to_fit();  // a declared size that lied upwards
    total_ += data->size();
    PartBytes shared = std::move(data);
    cache_.emplace(key, shared);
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

Expected<std::optional<Element>> Package::optional_xml_part(std::string_view name)
{
    auto bytes = TRY(optional_part(name));
    if (!bytes)
        return std::optional<Element>{};
    auto parsed = xml::parse_xml(**bytes);
    if (parsed)
        return std::optional<Element>(std::move(*parsed));
    if (parsed.error().is_limit())
        return failure(std::move(parsed.error()));
    logging::warn(kArchiveTarget, fmt::format("skipping corrupt part {}: {}", name, parsed.error().display()));
    return std::optional<Element>{};
}

Expected<Element> Package::required_xml_part(std::string_view name)
{
    auto bytes = TRY(part(name));
    if (!bytes)
        return failure(ConvertError::missing_part(std::string(name)));
    return xml::parse_xml(**bytes);
}

bool Package::has_part(std::string_view name) const
{
    std::string key(strip_slashes(name));
    bool found = libzip().name_locate(archive_->zip, key.c_str(), ZIP_FL_ENC_RAW) >= 0;
    libzip().error_clear(archive_->zip);
    return found;
}

std::vector<std::string> Package::entry_names() const
{
    std::vector<std::string> names;
    zip_int64_t n = libzip().get_num_entries(archive_->zip, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = libzip().get_name(archive_->zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            names.emplace_back(name);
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
