/*
 * Converts the two files of a workspace index, a JSON manifest and a binary chunk file, to and
 * from memory. Reading goes from read_manifest or read_chunks through read_whole to the matching
 * parser, which refuses the whole file at the first bad entry. Writing goes through
 * write_index_folder, which stores the chunks before the manifest. The two files are written
 * separately, so after loading they can disagree; drop_inconsistent_files removes the entries
 * whose chunk counts do not match.
 */
#include "workspace_index/index_files.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::workspace_index {

namespace {

constexpr std::string_view kMagic = "PCNM";
// The five 32-bit numbers of a record, 5 × 4 bytes, when both its path and its text are empty.
constexpr size_t kMinRecordBytes = 20;

// Lowest byte first, whatever the machine's own byte order: 0x01020304 is written as 04 03 02 01.
// ByteReader::u32 is the counterpart.
void put_u32(std::string& out, uint64_t value)
{
    auto v = static_cast<uint32_t>(value);
    char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

// A bounds-checked little-endian reader over the bytes of chunks.dat.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    // `at_` never passes the end, because both readers test left() before they advance; the
    // subtraction therefore cannot wrap.
    size_t left() const { return bytes_.size() - at_; }
    bool u32(uint32_t& out)
    {
        if (left() < 4)
            return false;
        // Read as unsigned char, since a plain char of 0x80 or more may be negative and would
        // spoil the upper bits when widened.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
        out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        at_ += 4;
        return true;
    }
    // Hands out a view into the input without copying. When too few bytes are left, neither `out`
    // nor the position changes.
    bool text(uint32_t length, std::string_view& out)
    {
        if (left() < length)
            return false;
        out = bytes_.substr(at_, length);
        at_ += length;
        return true;
    }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

Result<uint64_t> manifest_unsigned(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return fail(fmt::format("manifest entry lacks an unsigned integer \"{}\"", key));
    return it->get<uint64_t>();
}

Result<int64_t> manifest_signed(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return fail(fmt::format("manifest entry lacks an integer \"{}\"", key));
    // A number above the int64_t maximum still counts as an integer in JSON, but the conversion
    // below would change its value.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return fail(fmt::format("manifest entry \"{}\" is out of range", key));
    return it->get<int64_t>();
}

// The store reports a missing file as an empty optional and not as an error; here both end as an
// error, as an index needs its two files.
Result<std::string> read_whole(const std::filesystem::path& file)
{
    auto text = TRY(stores::read_text_file(file));
    if (!text)
        return fail(fmt::format("{} does not exist", file.string()));
    return std::move(*text);
}

}  // namespace

Result<FileMetas> parse_manifest(std::string_view text)
{
    if (!utf8_well_formed(text))
        return fail(std::string("manifest is not valid UTF-8"));
    Json json = TRY(parse_json(text));
    if (!json.is_object())
        return fail(std::string("manifest is not a JSON object"));
    FileMetas metas;
    metas.reserve(json.size());
    for (const auto& [path, value] : json.items()) {
        if (!value.is_object())
            return fail(fmt::format("manifest entry {} is not an object", path));
        FileMeta meta;
        meta.size = TRY(manifest_unsigned(value, "size"));
        meta.mtime_ns = TRY(manifest_signed(value, "mtime_ns"));
        meta.chunk_count = TRY(manifest_unsigned(value, "chunk_count"));
        metas.emplace(path, meta);
    }
    return metas;
}

std::string serialize_manifest(const FileMetas& metas)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [path, meta] : metas) {
        if (!first)
            out += ',';
        first = false;
        // The path goes through the JSON writer because it may hold quotes, backslashes or control
        // characters. The three numbers need no escaping and are formatted directly, for example
        // "a.txt":{"size":5,"mtime_ns":7,"chunk_count":1}.
        out += to_compact_json(Json(path));
        fmt::format_to(std::back_inserter(out), ":{{\"size\":{},\"mtime_ns\":{},\"chunk_count\":{}}}", meta.size,
                       meta.mtime_ns, meta.chunk_count);
    }
    out += '}';
    return out;
}

Result<std::vector<Chunk>> parse_chunks(std::string_view bytes)
{
    if (bytes.size() < 4 || bytes.substr(0, 4) != kMagic)
        return fail(std::string("chunks.dat does not start with PCNM"));
    ByteReader in(bytes.substr(4));
    uint32_t count = 0;
    if (!in.u32(count))
        return fail(std::string("chunks.dat has no record count"));
    std::vector<Chunk> chunks;
    // The count comes from the file and may be far too large, so the reservation is also limited
    // by what the remaining bytes could hold: with 100 bytes left, at most 5 records.
    chunks.reserve(std::min<size_t>(count, in.left() / kMinRecordBytes));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t path_len = 0, ordinal = 0, start_line = 0, token_count = 0, text_len = 0;
        std::string_view path, text;
        // The order of these reads is the file format and must match serialize_chunks: path
        // length, path, ordinal, start line, token count, text length, text. Evaluation stops at
        // the first read that fails, so a length is used only once it has been read.
        if (!in.u32(path_len) || !in.text(path_len, path) || !in.u32(ordinal) || !in.u32(start_line) ||
            !in.u32(token_count) || !in.u32(text_len) || !in.text(text_len, text))
            return fail(fmt::format("chunks.dat ends inside record {} of {}", i, count));
        if (!utf8_well_formed(path) || !utf8_well_formed(text))
            return fail(fmt::format("chunks.dat record {} is not valid UTF-8", i));
        // Path and text are copied here because the views point into `bytes`, which read_chunks
        // releases when it returns.
        chunks.push_back(
            Chunk{std::string(path), std::make_shared<const std::string>(text), ordinal, start_line, token_count});
    }
    return chunks;
}

std::string serialize_chunks(const std::vector<Chunk>& chunks)
{
    // Four bytes of magic and four of record count. One record with a 5-byte path and a 10-byte
    // text adds 20 + 15, which makes 43 bytes in all.
    size_t total = 8;
    for (const auto& c : chunks)
        total += kMinRecordBytes + c.rel_path.size() + c.text().size();
    std::string out;
    out.reserve(total);
    out += kMagic;
    put_u32(out, chunks.size());
    for (const auto& c : chunks) {
        put_u32(out, c.rel_path.size());
        out += c.rel_path;
        put_u32(out, c.ordinal);
        put_u32(out, c.start_line);
        put_u32(out, c.token_count);
        put_u32(out, c.text().size());
        out += c.text();
    }
    return out;
}

Result<FileMetas> read_manifest(const std::filesystem::path& file)
{
    std::string text = TRY(read_whole(file));
    return parse_manifest(text);
}

Result<std::vector<Chunk>> read_chunks(const std::filesystem::path& file)
{
    std::string bytes = TRY(read_whole(file));
    return parse_chunks(bytes);
}

Result<void> write_index_folder(const std::filesystem::path& folder, const FileMetas& metas,
                                const std::vector<Chunk>& chunks)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // If the work stops between the two writes, new chunks stand beside the old manifest, and
    // drop_inconsistent_files then finds the files whose number of chunks changed.
    TRY(stores::atomic_write_text(folder / kChunksFile, serialize_chunks(chunks)));
    TRY(stores::atomic_write_text(folder / kManifestFile, serialize_manifest(metas)));
    return ok();
}

// Keeps a file only if its manifest entry and its number of chunks agree. An entry that promises 3
// chunks when 2 are present is dropped together with those 2; an entry with a count of 0 and no
// chunks stays. The result counts dropped manifest entries, not chunks without an entry, which are
// removed as well.
size_t drop_inconsistent_files(FileMetas& metas, std::vector<Chunk>& chunks)
{
    // The keys are views into the paths held by `chunks`, so the map must not be used once chunks
    // are erased below.
    std::unordered_map<std::string_view, uint64_t> counts;
    for (const auto& c : chunks)
        ++counts[c.rel_path];
    // Collected first, because erasing from `metas` inside the loop over it would invalidate the
    // loop's iterator.
    std::vector<std::string> dropped;
    for (const auto& [path, meta] : metas) {
        auto it = counts.find(path);
        if ((it == counts.end() ? 0 : it->second) != meta.chunk_count)
            dropped.push_back(path);
    }
    for (const auto& path : dropped)
        metas.erase(path);
    std::erase_if(chunks, [&](const Chunk& c) { return !metas.contains(c.rel_path); });
    return dropped.size();
}

}  // namespace pelunox::workspace_index
