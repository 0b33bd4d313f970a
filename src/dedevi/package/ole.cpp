/*
 * Opens a compound file over a byte view and reads its streams by path. open() fills the shared
 * state in a fixed order: header fields, the FAT's own sector numbers, the FAT, the directory
 * entries found through it, and last the mini FAT and mini stream. Afterwards a path is resolved
 * through the directory tree to an entry, whose size decides whether its chain is followed in the
 * FAT or the mini FAT. Sector n begins at (n + 1) * sector_size_, because the header takes the
 * first sector's place. When a FileImage is lent, sectors are fetched through it before use.
 */
#include "dedevi/package/ole.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include "core/text/utf8.hpp"

namespace pelunox::dedevi::ole {

namespace {

// The one value that ends a chain normally; kFree inside a chain is out of range for the table and
// makes chain() fail.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
// Same bits as kFree, but used for the directory tree's links, not for sector numbers.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kMaxSectorCount = 1u << 26;  // 32 GiB of 512-byte sectors: far past any buffer

// The casts matter where char is signed: a byte 0xFE would otherwise widen to a negative number
// and overwrite the upper bits. There is no bounds check, so the caller must have both bytes.
uint16_t le16(std::string_view b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t le32(std::string_view b, size_t at)
{
    // Widened before the shift, since 0xFFFF << 16 does not fit the int a uint16_t promotes to. FE
    // FF FF FF gives 0xFFFE and 0xFFFF, together 0xFFFFFFFE.
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

uint64_t le64(std::string_view b, size_t at)
{
    return static_cast<uint64_t>(le32(b, at)) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}

// Folds ASCII letters only. Names are UTF-8 and compared byte by byte, so other letters match only
// in the same case.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool name_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

std::string entry_name(std::string_view raw, uint16_t length_bytes)
{
    // The length is in bytes and counts the terminator: "Root Entry" has 22, so 11 units and 10
    // characters. The cap of 32 units keeps the reads inside the 64-byte name field whatever
    // length is stored.
    size_t units = std::min<size_t>(length_bytes / 2, 32);
    if (units > 0)
        --units;  // the terminating zero
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        char32_t c = le16(raw, i * 2);
        if (c == 0)
            break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            char32_t lo = le16(raw, (i + 1) * 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. A
                // surrogate without its partner is passed on as it stands.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        utf8_append(out, c);
    }
    return out;
}

}  // namespace

bool has_signature(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == kSignature; }

// Empty when the sector starts past the end or cannot be loaded. The last sector may come back
// short, so callers that need a full one compare its size with sector_size_.
std::string_view CompoundFile::sector(uint32_t index) const
{
    // Widened before adding 1, or index 0xFFFFFFFF would wrap to offset 0 and return the header.
    uint64_t offset = (static_cast<uint64_t>(index) + 1) * sector_size_;
    if (offset >= bytes_.size())
        return {};
    const uint64_t size = std::min<uint64_t>(sector_size_, bytes_.size() - offset);
    if (image_ && !image_->load(offset, size))
        return {};
    return bytes_.substr(offset, size);
}

namespace {

// The end of the run of neighbouring sector numbers that starts at `i`.
size_t sector_run_end(const std::vector<uint32_t>& sectors, size_t i)
{
    // For {5, 6, 7, 9}, i = 0 gives 3 and i = 3 gives 4. The result is past i, so loops that step
    // to it make progress.
    size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1)
        ++j;
    return j;
}

}  // namespace

// Saves separate loads: sectors 5, 6, 7 of 512 bytes become one load of 1536 bytes at offset 3072.
// open() can ignore the result because sector() loads its own range again and returns an empty
// view if that fails.
bool CompoundFile::load_sectors(const std::vector<uint32_t>& sectors) const
{
    if (!image_)
        return true;
    for (size_t i = 0; i < sectors.size();) {
        const size_t j = sector_run_end(sectors, i);
        const uint64_t offset = (static_cast<uint64_t>(sectors[i]) + 1) * sector_size_;
        if (offset >= bytes_.size())
            return false;
        const uint64_t size = std::min<uint64_t>(uint64_t(j - i) * sector_size_, bytes_.size() - offset);
        if (!image_->load(offset, size))
            return false;
        i = j;
    }
    return true;
}

// A start of kEndOfChain succeeds with an empty list, so callers that need a sector test for that.
// After a failure `out` holds the part walked so far.
bool CompoundFile::chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& out) const
{
    out.clear();
    uint32_t at = start;
    while (at != kEndOfChain) {
        // A walk without repeats visits at most table.size() sectors, so wanting one more proves a
        // loop. With the table {1, 2, 0} from 0, the walk takes 0, 1, 2 and fails on the fourth
        // step.
        if (at >= table.size() || out.size() >= table.size())
            return false;  // out of range or a loop
        out.push_back(at);
        at = table[at];
    }
    return true;
}

Result<CompoundFile> CompoundFile::open(std::string_view bytes)
{
    // The header reads below rely on the 512 bytes: the last of the 109 FAT sector numbers ends at
    // 0x4C + 109 * 4 = 512.
    if (bytes.size() < 512 || !has_signature(bytes))
        return fail("not a compound file");
    CompoundFile cf;
    cf.bytes_ = bytes;
    cf.image_ = FileImage::lent_for(bytes);
    if (cf.image_ && !cf.image_->load(0, 512))
        return fail("not a compound file");
    uint16_t shift = le16(bytes, 0x1E);
    if (shift != 9 && shift != 12)
        return fail("unsupported sector size");
    cf.sector_size_ = 1u << shift;
    uint16_t mini_shift = le16(bytes, 0x20);
    // gather() has the 64-byte mini sector built in, so no other size can be accepted.
    if (mini_shift != 6)
        return fail("unsupported mini sector size");
    cf.mini_cutoff_ = le32(bytes, 0x38);
    // Rounded up to count a partial last sector: 1300 bytes at 512 give 3. It limits both the
    // DIFAT walk and the FAT's length, whatever counts the header claims.
    const uint64_t sector_count = std::min<uint64_t>((bytes.size() + cf.sector_size_ - 1) / cf.sector_size_, kMaxSectorCount);
    const uint32_t fat_count = le32(bytes, 0x2C);
    const uint32_t first_dir = le32(bytes, 0x30);
    const uint32_t first_minifat = le32(bytes, 0x3C);
    uint32_t difat_next = le32(bytes, 0x44);
    uint32_t difat_count = le32(bytes, 0x48);

    // FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fat_sectors;
    for (size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
        uint32_t s = le32(bytes, 0x4C + i * 4);
        if (s == kFree)
            break;
        fat_sectors.push_back(s);
    }
    const size_t per_sector = cf.sector_size_ / 4;
    // The bound on n ends the walk even when the DIFAT links form a loop and the header's counts
    // are huge.
    for (uint32_t n = 0; n < difat_count && n < sector_count && fat_sectors.size() < fat_count && difat_next < sector_count; ++n) {
        std::string_view d = cf.sector(difat_next);
        if (d.size() < cf.sector_size_)
            break;
        for (size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) {
            uint32_t s = le32(d, i * 4);
            if (s == kFree)
                break;
            fat_sectors.push_back(s);
        }
        // The last word links to the next DIFAT sector, which is why the loop above takes only 127
        // numbers from a 512-byte sector.
        difat_next = le32(d, (per_sector - 1) * 4);
    }
    if (fat_sectors.empty())
        return fail("no allocation table");
    cf.load_sectors(fat_sectors);  // a sector it could not read is outside the file below
    cf.fat_.reserve(std::min<uint64_t>(fat_sectors.size() * per_sector, sector_count));
    for (uint32_t s : fat_sectors) {
        std::string_view d = cf.sector(s);
        // A bad FAT sector cannot be skipped: an entry's position in fat_ is the sector it
        // describes, so all later entries would shift.
        if (d.size() < cf.sector_size_)
            return fail("allocation table sector outside the file");
        for (size_t i = 0; i < per_sector; ++i)
            cf.fat_.push_back(le32(d, i * 4));
        if (cf.fat_.size() >= sector_count)
            break;
    }
    // Entries beyond the file's sector count are dropped, so chain() rejects links to them as out
    // of range.
    if (cf.fat_.size() > sector_count)
        cf.fat_.resize(sector_count);

    std::vector<uint32_t> sectors;
    if (!cf.chain(first_dir, cf.fat_, sectors) || sectors.empty())
        return fail("damaged directory chain");
    cf.load_sectors(sectors);
    for (uint32_t s : sectors) {
        std::string_view d = cf.sector(s);
        // An entry's index in entries_ is the id that left, right and child refer to, so unused
        // records are kept as well.
        for (size_t off = 0; off + 128 <= d.size(); off += 128) {
            Entry e;
            uint16_t len = le16(d, off + 0x40);
            e.name = entry_name(d.substr(off, 64), len);
            e.type = static_cast<uint8_t>(d[off + 0x42]);
            e.left = le32(d, off + 0x44);
            e.right = le32(d, off + 0x48);
            e.child = le32(d, off + 0x4C);
            e.start = le32(d, off + 0x74);
            // With 512-byte sectors the upper half of the size field is ignored: 00 10 00 00 FF FF
            // FF FF reads as 4096.
            e.size = shift == 9 ? le32(d, off + 0x78) : le64(d, off + 0x78);
            cf.entries_.push_back(std::move(e));
        }
    }
    // find() and children_of() take id 0 to be the root.
    if (cf.entries_.empty() || cf.entries_[0].type != 5)
        return fail("no root storage");

    // The mini stream lives in the root entry's chain; its table in its own.
    if (first_minifat != kEndOfChain && first_minifat != kFree) {
        // A damaged chain here does not fail the open. The mini FAT stays empty, non-empty streams
        // below the cutoff then read as Damaged, and larger ones remain readable.
        if (cf.chain(first_minifat, cf.fat_, sectors)) {
            cf.load_sectors(sectors);
            for (uint32_t s : sectors) {
                std::string_view d = cf.sector(s);
                for (size_t i = 0; i + 4 <= d.size(); i += 4)
                    cf.mini_fat_.push_back(le32(d, i));
            }
        }
        const Entry& root = cf.entries_[0];
        if (root.start != kEndOfChain && cf.chain(root.start, cf.fat_, sectors)) {
            // Capped by what the chain can hold, so a false root size cannot drive the
            // reservation: 0xFFFFFFFF over two 512-byte sectors gives 1024.
            uint64_t want = std::min<uint64_t>(root.size, static_cast<uint64_t>(sectors.size()) * cf.sector_size_);
            cf.mini_stream_.reserve(want);
            cf.load_sectors(sectors);
            for (uint32_t s : sectors)
                cf.mini_stream_.append(cf.sector(s));
            // Cuts the slack of the last sector: a root size of 1344 in three 512-byte sectors
            // leaves mini sectors 0 to 20.
            if (cf.mini_stream_.size() > want)
                cf.mini_stream_.resize(want);
        }
    }
    return cf;
}

// Siblings form a binary tree hanging from the parent's child link. The walk follows left and
// right but not the siblings' own child links, so grandchildren stay out. An explicit stack keeps
// a deep tree off the call stack.
std::vector<uint32_t> CompoundFile::children_of(uint32_t id) const
{
    std::vector<uint32_t> out;
    if (id >= entries_.size())
        return out;
    std::vector<uint32_t> stack{entries_[id].child};
    std::unordered_set<uint32_t> seen;
    while (!stack.empty()) {
        uint32_t at = stack.back();
        stack.pop_back();
        // `seen` stops cycles and repeated links, and the root is never accepted as a child.
        if (at == kNoStream || at >= entries_.size() || at == 0 || !seen.insert(at).second)
            continue;
        const Entry& e = entries_[at];
        // Entries of another type are not listed, yet their links are followed so that the
        // siblings behind them are still found.
        if (e.type == 1 || e.type == 2)
            out.push_back(at);
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
        const std::string& x = entries_[a].name;
        const std::string& y = entries_[b].name;
        if (x.size() != y.size())
            return x.size() < y.size();
        for (size_t i = 0; i < x.size(); ++i)
            if (upper(x[i]) != upper(y[i]))
                return upper(x[i]) < upper(y[i]);
        // The id breaks ties between names that differ only in case or not at all, so find() picks
        // the lowest id among them.
        return a < b;
    });
    return out;
}

std::vector<std::string> CompoundFile::root_children() const
{
    std::vector<std::string> names;
    for (uint32_t id : children_of(0))
        names.push_back(entries_[id].name);
    return names;
}

// Descends one path piece at a time from the root. Empty pieces are skipped, so "/a//b" equals
// "a/b"; a path with no pieces yields nothing, since the root is not a result.
std::optional<uint32_t> CompoundFile::find(std::string_view path) const
{
    uint32_t at = 0;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view piece = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (piece.empty())
            continue;
        std::optional<uint32_t> next;
        for (uint32_t id : children_of(at))
            if (name_equal(entries_[id].name, piece)) {
                next = id;
                break;
            }
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at == 0 ? std::nullopt : std::optional<uint32_t>(at);
}

bool CompoundFile::exists(std::string_view path) const { return find(path).has_value(); }

bool CompoundFile::is_stream(std::string_view path) const
{
    auto id = find(path);
    return id && entries_[*id].type == 2;
}

// A path that names a storage counts as Missing too. The pointer refers into entries_ and is valid
// only as long as that vector.
tl::expected<const CompoundFile::Entry*, CompoundFile::ReadError> CompoundFile::stream_entry(std::string_view path,
                                                                                         uint64_t max_bytes) const
{
    auto id = find(path);
    if (!id || entries_[*id].type != 2)
        return tl::make_unexpected(ReadError::Missing);
    const Entry& e = entries_[*id];
    if (e.size > max_bytes)
        return tl::make_unexpected(ReadError::TooLong);
    return &e;
}

bool CompoundFile::gather(const Entry& e, char* out) const
{
    uint64_t have = 0;
    auto put = [&](std::string_view piece) {
        // The last piece is clipped so that no more than e.size bytes are written: 100 bytes from
        // mini sectors copy 64, then 36.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), e.size - have));
        std::memcpy(out + have, piece.data(), n);
        have += n;
        return have >= e.size;
    };
    std::vector<uint32_t> sectors;
    // With a cutoff of 4096, a stream of 4095 bytes is in the mini stream and one of 4096 in
    // ordinary sectors. The numbers in e.start mean different places in the two cases.
    if (e.size < mini_cutoff_) {
        if (!chain(e.start, mini_fat_, sectors))
            return false;
        for (uint32_t s : sectors) {
            uint64_t off = static_cast<uint64_t>(s) * 64;
            if (off >= mini_stream_.size())
                return false;
            if (put(std::string_view(mini_stream_).substr(off, 64)))
                break;
        }
    } else {
        if (!chain(e.start, fat_, sectors))
            return false;
        // A chain too short for the declared size is refused before anything is copied.
        if (static_cast<uint64_t>(sectors.size()) * sector_size_ < e.size)
            return false;
        if (image_) {
            // Straight from the file, a run of neighbouring sectors at a time.
            for (size_t i = 0; i < sectors.size() && have < e.size;) {
                const size_t j = sector_run_end(sectors, i);
                const uint64_t offset = (static_cast<uint64_t>(sectors[i]) + 1) * sector_size_;
                if (offset >= bytes_.size())
                    return false;
                // Limited to what the stream still needs: with 1200 bytes left, a run of three
                // 512-byte sectors copies 1200, not 1536.
                const uint64_t wanted = std::min<uint64_t>(uint64_t(j - i) * sector_size_, e.size - have);
                const uint64_t n = std::min<uint64_t>(wanted, bytes_.size() - offset);
                if (!image_->copy(offset, static_cast<size_t>(n), out + have))
                    return false;
                have += n;
                if (n < wanted)
                    break;  // the file ends inside the run
                i = j;
            }
            return have >= e.size;
        }
        for (uint32_t s : sectors) {
            std::string_view d = sector(s);
            if (d.empty())
                return false;
            if (put(d))
                break;
        }
    }
    // Catches a chain that ran out or a last sector cut off by the end of the file.
    return have >= e.size;
}

// No value here means only that a direct view is impossible; view() then goes through gather(),
// which decides whether the stream is damaged. Streams below the cutoff are excluded because their
// bytes are pieced together in mini_stream_.
std::optional<std::string_view> CompoundFile::in_place(const Entry& e) const
{
    // A file read as needed has the stream read into the reader's buffer.
    if (e.size < mini_cutoff_ || image_)
        return std::nullopt;
    std::vector<uint32_t> sectors;
    if (!chain(e.start, fat_, sectors) || sectors.empty())
        return std::nullopt;
    // Only the sectors the stream fills must be neighbours: 5000 bytes at 512 need 10, and any
    // further ones in the chain do not matter.
    const uint64_t needed = (e.size + sector_size_ - 1) / sector_size_;
    if (sectors.size() < needed)
        return std::nullopt;
    const uint64_t first = (static_cast<uint64_t>(sectors[0]) + 1) * sector_size_;
    if (first + e.size > bytes_.size())
        return std::nullopt;
    for (uint64_t i = 1; i < needed; ++i)
        if (sectors[i] != sectors[i - 1] + 1)
            return std::nullopt;
    return bytes_.substr(first, e.size);
}

tl::expected<std::string_view, CompoundFile::ReadError> CompoundFile::view(std::string_view path, uint64_t max_bytes,
                                                                       LargeBuffer& storage) const
{
    const Entry* e = TRY(stream_entry(path, max_bytes));
    // An empty stream succeeds before its start sector is looked at, as it does in read().
    if (e->size == 0)
        return std::string_view();
    if (auto whole = in_place(*e))
        return *whole;
    // When take() hands out room, the stream is gathered there and `storage` stays untouched;
    // otherwise `storage` is allocated.
    if (char* room = SpareRoom::take(static_cast<size_t>(e->size))) {
        if (!gather(*e, room))
            return tl::make_unexpected(ReadError::Damaged);
        return std::string_view(room, static_cast<size_t>(e->size));
    }
    // Running out of memory is thrown, not reported as a ReadError, which describes only the
    // stream.
    if (!storage.allocate(static_cast<size_t>(e->size)))
        throw std::bad_alloc();
    if (!gather(*e, storage.data()))
        return tl::make_unexpected(ReadError::Damaged);
    return storage.view();
}

tl::expected<std::string, CompoundFile::ReadError> CompoundFile::read(std::string_view path, uint64_t max_bytes) const
{
    const Entry* e = TRY(stream_entry(path, max_bytes));
    std::string out;
    // Carries gather()'s verdict out of the callback, whose return value can only be the string's
    // length.
    bool whole = true;
    // The length is the stream's own: the size that libstdc++ 12's
    // resize_and_overwrite hands to the writer is the grown capacity, up to
    // twice the empty string's for a stream of 16 to 29 bytes.
    const auto size = static_cast<size_t>(e->size);
    out.resize_and_overwrite(size, [&](char* p, size_t) {
        whole = size == 0 || gather(*e, p);
        return size;
    });
    if (!whole)
        return tl::make_unexpected(ReadError::Damaged);
    return out;
}

}  // namespace pelunox::dedevi::ole
