/*
 * Opens a git repository from its files on disk and reads its objects, references and index, for
 * object ids of 20 or 32 bytes. Opening settles the id length first, then indexes the packs and
 * loads replacements, grafts and shallow commits; the readers depend on that state. An object is
 * looked for in the packs and then among the loose files, and a packed delta is followed down to
 * its base and rebuilt upwards with apply_delta. References come from loose files before a
 * packed-refs map that is loaded once and shared. Damaged data comes back as an error with a
 * message, while plain absence is mostly an empty optional.
 */
#include "git_internal/sha256_repo.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/text/ascii.hpp"
#include "git_internal/git_config.hpp"

namespace pelunox::git_internal::sha256 {

namespace fs = std::filesystem;

namespace {

// Longest delta chain followed: git's own packs stay far below it; a
// chain of REF deltas that loops ends here.
constexpr int kMaxDeltaDepth = 10000;
// Longest chain of symbolic references followed.
constexpr int kMaxRefDepth = 10;
// zlib cannot expand its input by more than about a thousand times.
constexpr uint64_t kInflateRatio = 1100;

// Puts a big-endian number together byte by byte, so the pointer needs no alignment and the host's
// byte order does not matter. The casts come before the shifts because a byte of 0x80 or more,
// promoted to a signed int, would be shifted into the sign bit. The bytes 00 00 01 02 give 258.
// The caller has to know that four bytes are there.
uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Hashes the parts one after another as if they were joined, so a short header and a large body
// need no joined copy. The length of the id is what the digest produces: 32 bytes for SHA-256, 20
// for SHA-1.
ObjectId digest_with(const EVP_MD* md, std::initializer_list<std::string_view> parts)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (std::string_view part : parts)
        EVP_DigestUpdate(ctx, part.data(), part.size());
    EVP_DigestFinal_ex(ctx, out, &size);
    EVP_MD_CTX_free(ctx);
    return ObjectId::from_bytes(out, size);
}

const char* format_name(size_t id_size) { return id_size == kIdSize ? "SHA-256" : "SHA-1"; }

// Takes a full id of this repository's length and nothing else: 40 digits are refused when ids are
// 32 bytes long, and so is an abbreviation. The test on the length comes first; the digits
// themselves are left to ObjectId::parse.
std::optional<ObjectId> parse_hex_id(std::string_view hex, size_t id_size)
{
    if (hex.size() != 2 * id_size)
        return std::nullopt;
    return ObjectId::parse(hex);
}

// The whole of a file; nothing when it does not exist, an error when it
// cannot be read.
Result<std::optional<std::string>> read_file(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR counts as absence too: it means that some part of the path is a plain file, so
        // nothing can lie below it. Callers rely on the difference between a file that is not
        // there, which is often normal, and one that cannot be read.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    }
    // Read straight into a buffer of the file's size (a pack's index runs
    // to megabytes), grown should the file grow meanwhile.
    std::string out;
    struct stat st {};
    // One byte more than the file's size leaves room for the read that returns 0 at the end. A
    // file of 100 bytes gets 101: the first read fills 100, the second reports the end, and the
    // buffer is not doubled for nothing.
    size_t room = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    out.resize(room);
    size_t filled = 0;
    for (;;) {
        // There must be room before each read, because a read of zero bytes also returns 0 and
        // would be taken for the end of the file.
        if (filled == out.size())
            out.resize(out.size() * 2);
        ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before close, which may overwrite errno and so change the reason in the
            // message.
            const int err = errno;
            ::close(fd);
            return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(err)));
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    out.resize(filled);
    return std::optional<std::string>(std::move(out));
}

bool config_false(std::string_view value)
{
    const std::string v = ascii_lower(value);
    return v == "false" || v == "no" || v == "off" || v == "0";
}

// The git folder a ".git" entry stands for: the folder itself, or where a
// "gitdir:" file leads (relative to the folder holding it).
std::optional<fs::path> git_dir_of(const fs::path& dot_git)
{
    std::error_code ec;
    const auto st = fs::status(dot_git, ec);
    if (ec)
        return std::nullopt;
    // A ".git" folder counts only when it holds HEAD, so an empty or half-made one does not pass
    // for a repository.
    if (fs::is_directory(st))
        return fs::exists(dot_git / "HEAD", ec) ? std::optional<fs::path>(dot_git) : std::nullopt;
    if (!fs::is_regular_file(st))
        return std::nullopt;
    auto text = read_file(dot_git);
    if (!text || !*text)
        return std::nullopt;
    std::string line = trimmed(**text);
    if (!line.starts_with("gitdir:"))
        return std::nullopt;
    fs::path target(trimmed(line.substr(7)));
    if (target.empty())
        return std::nullopt;
    // The link is relative to the folder holding the ".git" file, not to the process's own folder.
    // For "/work/sub/.git" with "gitdir: ../.git/modules/sub" the result is
    // "/work/.git/modules/sub". Whether that folder exists is not checked here.
    if (target.is_relative())
        target = dot_git.parent_path() / target;
    return target.lexically_normal();
}

fs::path without_trailing_separator(fs::path path)
{
    std::string text = path.native();
    // The root "/" keeps its one character. The separator matters because parent_path of "/a/b/"
    // is "/a/b", not "/a", so the climb in Repository::find would visit the same folder twice.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

// Reads a pack's bytes at an offset with pread, in bounds of its data.
bool pread_all(int fd, void* buffer, size_t size, uint64_t offset)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ended before `size` bytes were read, which is as much a
        // failure here as an error. pread leaves the descriptor's own position alone, so reads of
        // several threads can share one descriptor.
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

std::string_view type_name(ObjectType type)
{
    switch (type) {
    case ObjectType::Commit: return "commit";
    case ObjectType::Tree: return "tree";
    case ObjectType::Blob: return "blob";
    case ObjectType::Tag: return "tag";
    }
    // Reached for a value that none of the cases names, so that an error message still has a word
    // to print.
    return "object";
}

// The folder whose config the git folder reads: its "commondir", or itself.
fs::path common_dir_of(const fs::path& git_dir)
{
    auto common = read_file(git_dir / "commondir");
    if (!common || !*common)
        return git_dir;
    // In a linked worktree the text is usually relative to the worktree's git folder. From
    // "/r/.git/worktrees/w" the text "../.." normalises to "/r/.git/", and the trailing separator
    // is then dropped to leave "/r/.git".
    fs::path c(trimmed(**common));
    return without_trailing_separator((c.is_relative() ? git_dir / c : c).lexically_normal());
}

// Whether the repository of the git folder names its objects by SHA-256;
// false also when its config cannot be read (the other reader says why).
bool declares_sha256(const fs::path& git_dir)
{
    auto text = read_file(common_dir_of(git_dir) / "config");
    if (!text || !*text)
        return false;
    // Asked of every repository a view opens: most never name a format.
    if (ascii_lower(**text).find("objectformat") == std::string::npos)
        return false;
    // The plain search above may also hit a comment or some other key, so it can rule the format
    // out but not confirm it; the parsed key decides.
    const auto config = parse_config_text(**text);
    auto format = config.find("extensions.objectformat");
    return format != config.end() && ascii_lower(format->second) == "sha256";
}

// The length of the repository's object ids as its config names them: 32
// for SHA-256, 20 for SHA-1 (named or not); nothing for another format.
std::optional<size_t> id_size_of(const std::map<std::string, std::string>& config)
{
    auto format = config.find("extensions.objectformat");
    if (format == config.end() || ascii_lower(format->second) == "sha1")
        return size_t(20);
    if (ascii_lower(format->second) == "sha256")
        return kIdSize;
    return std::nullopt;
}

}  // namespace

// The objects of a pack a read resolved, by where they start in it: the
// bases of the deltas read next. A walk reads one folder's tree in commit
// after commit, each a delta on the next in a chain dozens long; without
// them every read would inflate and apply the whole chain again. The most
// recently used are kept, up to a total size.
class DeltaBases {
public:
    // Returns a copy made under the lock. A reference into the list would not do, since a `keep`
    // on another thread may drop that entry as soon as the lock is released.
    std::optional<Object> find(uint64_t offset)
    {
        std::lock_guard lock(mutex_);
        auto it = by_offset_.find(offset);
        if (it == by_offset_.end())
            return std::nullopt;
        // splice moves the list node to the front without copying the object, and the iterators
        // held in by_offset_ stay valid across it.
        used_.splice(used_.begin(), used_, it->second);
        return it->second->second;
    }
    void keep(uint64_t offset, const Object& object)
    {
        // One huge object would push out many useful bases. With 4 MiB as the largest kept and 64
        // MiB in all, at least sixteen objects fit at once.
        if (object.bytes.size() > kLargestKept)
            return;
        std::lock_guard lock(mutex_);
        // Two reads may resolve the same object at the same time. Adding it again would leave a
        // list node that the map does not point to and count its bytes twice.
        if (by_offset_.contains(offset))
            return;
        used_.emplace_front(offset, object);
        by_offset_.emplace(offset, used_.begin());
        bytes_ += object.bytes.size();
        // Entries go from the back, the ones longest unused. The map entry is erased first because
        // its key is read from the list node that pop_back destroys. The total counts the objects'
        // contents, not the cost of the list and map themselves.
        while (bytes_ > kKeptAtMost && !used_.empty()) {
            bytes_ -= used_.back().second.bytes.size();
            by_offset_.erase(used_.back().first);
            used_.pop_back();
        }
    }

private:
    static constexpr size_t kKeptAtMost = 64u << 20;
    static constexpr size_t kLargestKept = 4u << 20;
    std::mutex mutex_;
    std::list<std::pair<uint64_t, Object>> used_;  // the most recent first
    std::unordered_map<uint64_t, std::list<std::pair<uint64_t, Object>>::iterator> by_offset_;
    size_t bytes_ = 0;
};

// An open pack with its index. It owns its descriptor: -1 until the file is opened, so dropping a
// half-built Pack closes nothing it does not have. The mutex inside `bases` makes it impossible to
// copy, which also keeps the descriptor from being closed twice. `bases` is mutable because const
// reads fill it.
struct Pack {
    fs::path path;
    PackIndex index;
    int fd = -1;
    uint64_t data_end = 0;  // where the trailing checksum starts
    mutable DeltaBases bases;
    ~Pack()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

ObjectId digest(std::string_view bytes) { return digest_with(EVP_sha256(), {bytes}); }

// Names a file's contents as git names a blob: the hash of "blob ", the decimal size, a NUL and
// then the bytes, so six bytes are hashed behind "blob 6". The NUL is given with its length, since
// a string_view made from the bare literal would be empty. An id_size other than kIdSize means
// SHA-1.
ObjectId blob_id(std::string_view bytes, size_t id_size)
{
    const std::string header = fmt::format("blob {}", bytes.size());
    return digest_with(id_size == kIdSize ? EVP_sha256() : EVP_sha1(), {header, std::string_view("\0", 1), bytes});
}

// Inflates one zlib stream into at most `limit` bytes. The buffer starts at 64 KiB or the limit,
// whichever is less, and doubles up to it, so a generous limit costs nothing for a small stream:
// with a limit of 200000 it grows 65536, 131072, 200000. A limit of 0 goes straight to the probe
// and accepts only an empty stream.
Result<std::string> inflate(std::string_view compressed, uint64_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return fail("cannot start zlib");
    std::string out;
    out.resize(static_cast<size_t>(std::min<uint64_t>(limit, 1 << 16)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT32_MAX));
    size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                // Full: only the stream's end may follow.
                unsigned char probe;
                z.next_out = &probe;
                z.avail_out = 1;
                rc = ::inflate(&z, Z_NO_FLUSH);
                // The output may be complete while zlib has yet to take in the end of the stream.
                // An untouched probe byte shows that the stream ended at exactly `limit` bytes; a
                // filled one shows there was more.
                if (rc == Z_STREAM_END && z.avail_out == 1)
                    break;
                inflateEnd(&z);
                return fail("a compressed object is longer than it says");
            }
            out.resize(static_cast<size_t>(std::min<uint64_t>(limit, out.size() * 2)));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
        const uInt before = z.avail_out;
        rc = ::inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // When the input is used up and there is still room for output, zlib is waiting for bytes
        // that do not exist: the stream stops before its end marker.
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
            inflateEnd(&z);
            return fail("a compressed object is damaged or cut short");
        }
    }
    inflateEnd(&z);
    out.resize(produced);
    return out;
}

// Rebuilds an object from its base and a delta: two sizes, then instructions that copy from the
// base or insert bytes held in the delta. On the base "hello world", the delta 0b 08 90 05 03
// "abc" says 11 bytes in and 8 out, copies 5 bytes from offset 0 and inserts 3, which makes
// "helloabc". The result must have exactly the stated length.
Result<std::string> apply_delta(std::string_view base, std::string_view delta)
{
    size_t at = 0;
    // Reads seven bits a byte, lowest first, while the top bit is set: 96 01 is 0x16 plus 1 << 7,
    // which is 150. It moves `at` on, so the calls below must come in the order of the fields.
    // Nothing comes back when the delta ends midway or the tenth byte still asks for another.
    auto varint = [&]() -> std::optional<uint64_t> {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= delta.size())
                return std::nullopt;
            const unsigned char b = static_cast<unsigned char>(delta[at++]);
            value |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return value;
        }
        return std::nullopt;
    };
    auto source_size = varint();
    auto target_size = varint();
    if (!source_size || !target_size)
        return fail("a delta's header is cut short");
    // A cheap sign that the delta was made for another object. Equal sizes do not prove the match,
    // so each copy below is still checked against the base.
    if (*source_size != base.size())
        return fail("a delta does not fit its base");
    // Each instruction copies at most the whole base or inserts 127 bytes.
    if (*target_size / std::max<uint64_t>(base.size(), 127) > delta.size())
        return fail("a delta says it makes more than it can");
    std::string out;
    // The stated size is reserved only up to 64 MiB; a larger result grows as it is really made.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(*target_size, 1 << 26)));
    while (at < delta.size()) {
        const unsigned char op = static_cast<unsigned char>(delta[at++]);
        if (op & 0x80) {
            // The low four bits say which offset bytes follow and the next three which size bytes;
            // a byte left out counts as zero. B1 10 00 01 has one offset byte and two size bytes:
            // offset 16, size 0x0100, so 256 bytes from position 16.
            uint64_t offset = 0, size = 0;
            for (int i = 0; i < 4; ++i)
                if (op & (1 << i)) {
                    if (at >= delta.size())
                        return fail("a delta's copy is cut short");
                    offset |= uint64_t(static_cast<unsigned char>(delta[at++])) << (8 * i);
                }
            for (int i = 0; i < 3; ++i)
                if (op & (0x10 << i)) {
                    if (at >= delta.size())
                        return fail("a delta's copy is cut short");
                    size |= uint64_t(static_cast<unsigned char>(delta[at++])) << (8 * i);
                }
            // A copy of nothing would be useless, so the format uses a size of zero for 65536.
            if (size == 0)
                size = 0x10000;
            // The offset is tested first, so the subtraction cannot wrap below zero.
            if (offset > base.size() || size > base.size() - offset)
                return fail("a delta copies from outside its base");
            if (out.size() + size > *target_size)
                return fail("a delta makes more than it says");
            out.append(base.substr(static_cast<size_t>(offset), static_cast<size_t>(size)));
        } else if (op != 0) {
            // For an insertion the instruction byte is itself the length, 1 to 127, and that many
            // bytes of the delta follow it.
            if (op > delta.size() - at)
                return fail("a delta's insertion is cut short");
            if (out.size() + op > *target_size)
                return fail("a delta makes more than it says");
            out.append(delta.substr(at, op));
            at += op;
        } else {
            return fail("a delta holds a reserved instruction");
        }
    }
    if (out.size() != *target_size)
        return fail("a delta makes less than it says");
    return out;
}

// Splits a tree object into its entries: octal mode, space, name, NUL, raw id. The id may itself
// hold spaces and NULs, so the parser steps over it by length and does not search for the next
// entry; a wrong id_size would throw off what follows the first id. With 32-byte ids, "100644
// a.txt" takes 12 + 1 + 32 = 45 bytes. Empty input is an empty tree.
Result<std::vector<TreeEntry>> parse_tree(std::string_view bytes, size_t id_size)
{
    std::vector<TreeEntry> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t space = bytes.find(' ', at);
        // Seven octal digits are 21 bits, so the mode cannot overflow its 32.
        if (space == std::string_view::npos || space == at || space - at > 7)
            return fail("a tree entry has no mode");
        uint32_t mode = 0;
        for (size_t i = at; i < space; ++i) {
            if (bytes[i] < '0' || bytes[i] > '7')
                return fail("a tree entry's mode is not octal");
            mode = mode * 8 + static_cast<uint32_t>(bytes[i] - '0');
        }
        const size_t nul = bytes.find('\0', space + 1);
        if (nul == std::string_view::npos || nul == space + 1)
            return fail("a tree entry has no name");
        if (bytes.size() - nul - 1 < id_size)
            return fail("a tree entry's id is cut short");
        TreeEntry e;
        e.name = std::string(bytes.substr(space + 1, nul - space - 1));
        // flatten joins these names with "/" into paths. A name with a slash, or "." or "..",
        // would make a path that leads somewhere else than the tree's own nesting.
        if (e.name.find('/') != std::string::npos || e.name == "." || e.name == "..")
            return fail("a tree entry's name is not a name");
        e.mode = mode;
        e.id = ObjectId::from_bytes(bytes_of(bytes) + nul + 1, id_size);
        out.push_back(std::move(e));
        at = nul + 1 + id_size;
    }
    return out;
}

// Reads the header lines up to the first blank line and takes the rest as the message. Headers it
// has no use for are passed over. There must be exactly one tree; parents keep their order, which
// resolve_revision counts on for "^2". A last line without a newline is accepted.
Result<CommitInfo> parse_commit(std::string_view bytes, size_t id_size)
{
    CommitInfo out;
    bool tree = false, committer = false;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t nl = bytes.find('\n', at);
        if (nl == std::string_view::npos)
            nl = bytes.size();
        const std::string_view line = bytes.substr(at, nl - at);
        at = nl + 1;
        if (line.empty()) {
            out.message = std::string(bytes.substr(std::min(at, bytes.size())));
            break;
        }
        if (line[0] == ' ')
            continue;  // continuation of a multi-line header (a signature)
        if (line.starts_with("tree ")) {
            auto id = parse_hex_id(line.substr(5), id_size);
            if (!id || tree)
                return fail(fmt::format("a commit's tree is not a {} id", format_name(id_size)));
            out.tree = *id;
            tree = true;
        } else if (line.starts_with("parent ")) {
            auto id = parse_hex_id(line.substr(7), id_size);
            if (!id)
                return fail(fmt::format("a commit's parent is not a {} id", format_name(id_size)));
            out.parents.push_back(*id);
        } else if (line.starts_with("committer ")) {
            // "name <mail> seconds zone"
            const size_t close = line.rfind('>');
            if (close == std::string_view::npos)
                return fail("a commit's committer has no address");
            // The '>' was searched for from the end, so one inside the name does not cut the line
            // early. For "name <mail> 1700000000 +0100" the rest begins at the seconds; the zone
            // is not needed, because the seconds count from 1970 in UTC.
            std::string_view rest = line.substr(close + 1);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            int64_t seconds = 0;
            bool negative = !rest.empty() && rest.front() == '-';
            if (negative)
                rest.remove_prefix(1);
            size_t digits = 0;
            // Eighteen digits fit in int64_t whatever they are, so the sum cannot overflow. With
            // no digit at all the time is 0.
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 18)
                seconds = seconds * 10 + (rest[digits++] - '0');
            out.time = negative ? -seconds : seconds;
            committer = true;
        }
    }
    if (!tree)
        return fail("a commit has no tree");
    (void)committer;  // a commit without one sorts as made in 1970, as git shows it
    return out;
}

namespace {

// A decimal number of the cached tree, up to the character that ends it.
std::optional<int64_t> cached_number(std::string_view& body, char end, bool sign)
{
    // Takes the number and its end character off the front of `body`. After a failure `body` may
    // already be partly used up, so the caller has to give up the whole cached tree.
    bool negative = false;
    if (sign && !body.empty() && body.front() == '-') {
        negative = true;
        body.remove_prefix(1);
    }
    int64_t value = 0;
    size_t digits = 0;
    while (!body.empty() && body.front() >= '0' && body.front() <= '9') {
        // Twelve digits are far below the range of int64_t, so neither the sum nor the negation
        // can overflow.
        if (++digits > 12)
            return std::nullopt;
        value = value * 10 + (body.front() - '0');
        body.remove_prefix(1);
    }
    if (digits == 0 || body.empty() || body.front() != end)
        return std::nullopt;
    body.remove_prefix(1);
    return negative ? -value : value;
}

// One folder of the cached tree and, after it, each of its sub-folders in
// turn; false when the bytes are not one.
bool parse_cached_tree(std::string_view& body, size_t id_size, CachedTree& out, int depth)
{
    // Bounds the recursion, whatever nesting the bytes claim.
    if (depth > 4096)
        return false;
    const size_t nul = body.find('\0');
    if (nul == std::string_view::npos)
        return false;
    out.name = std::string(body.substr(0, nul));
    body.remove_prefix(nul + 1);
    const auto entries = cached_number(body, ' ', true);
    const auto children = entries ? cached_number(body, '\n', false) : std::nullopt;
    // A child takes at least a NUL and a few more bytes, so a count above the bytes left is false.
    // It is refused here, before the resize below would allocate for it.
    if (!children || *children > static_cast<int64_t>(body.size()))
        return false;
    out.entries = *entries;
    // A negative count marks a folder whose cached id no longer holds, and then no id is stored.
    // In "src", NUL, "-1 2" and a newline, the two sub-folders follow at once; reading an id there
    // would swallow the start of the first.
    if (out.entries >= 0) {
        if (body.size() < id_size)
            return false;
        out.id = ObjectId::from_bytes(bytes_of(body), id_size);
        body.remove_prefix(id_size);
    }
    out.children.resize(static_cast<size_t>(*children));
    // The sub-folders' bytes follow in depth-first order, and `body` is shared by reference, so
    // each child begins where the one before it ended. A child must have a name; the empty one
    // belongs to the root, which the caller checks.
    for (CachedTree& child : out.children)
        if (!parse_cached_tree(body, id_size, child, depth + 1) || child.name.empty())
            return false;
    return true;
}

Result<Index> read_index_entries(std::string_view bytes, const unsigned char* p, size_t end, uint32_t version,
                                 size_t id_size);

}  // namespace

// Checks the frame of git's index and leaves the inside to read_index_entries. The file is a
// 12-byte header, entries, extensions and a checksum as long as an id. When both the checksum and
// the entries are wrong, the checksum is what gets reported, since the entries' error then says
// little.
Result<Index> parse_index(std::string_view bytes, size_t id_size)
{
    if (id_size != 20 && id_size != 32)
        return fail("an object id is 20 or 32 bytes");
    if (bytes.size() < 12 + id_size)
        return fail("git's index is cut short");
    const unsigned char* p = bytes_of(bytes);
    if (std::memcmp(p, "DIRC", 4) != 0)
        return fail("git's index does not start as one");
    const uint32_t version = be32(p + 4);
    if (version < 2 || version > 4)
        return fail(fmt::format("git's index is of version {}, which this reader does not know", version));
    const size_t end = bytes.size() - id_size;  // the checksum follows
    // The checksum: zeros when the index skips it. A large index's is
    // taken on a thread of its own while its entries are read.
    bool zero = true;
    for (size_t i = end; i < bytes.size(); ++i)
        zero = zero && p[i] == 0;
    // Works on this call's locals by reference, possibly on another thread. That thread cannot
    // outlive them: get() below waits for it, and the destructor of a future made by std::async
    // would wait as well.
    auto sum_matches = [&] {
        const ObjectId sum = digest_with(id_size == 32 ? EVP_sha256() : EVP_sha1(), {bytes.substr(0, end)});
        return std::memcmp(sum.data(), p + end, id_size) == 0;
    };
    std::optional<std::future<bool>> summed;
    if (!zero && end > (1u << 20)) {
        try {
            summed = std::async(std::launch::async, sum_matches);
        } catch (const std::system_error&) {
            // Deferred work runs inside get() on this thread, so the check is still made, only
            // later.
            summed = std::async(std::launch::deferred, sum_matches);  // no thread to be had
        }
    } else if (!zero && !sum_matches()) {
        return fail("git's index does not match its checksum");
    }
    Result<Index> read = read_index_entries(bytes, p, end, version, id_size);
    // Asked before `read` is returned, so entries parsed from bytes that fail their checksum do
    // not reach the caller.
    if (summed && !summed->get())
        return fail("git's index does not match its checksum");
    return read;
}

namespace {

// The entries and extensions of an index whose header has been checked,
// up to `end` (where its checksum starts).
Result<Index> read_index_entries(std::string_view bytes, const unsigned char* p, size_t end, uint32_t version,
                                 size_t id_size)
{
    const uint32_t count = be32(p + 8);
    // The smallest entry has 40 bytes of file data, the id, two bytes of flags and one for the
    // name: 75 with 32-byte ids. An index whose checksum starts at 968 can hold at most (968 - 12)
    // / 75 = 12 of them. Tested before the reserve, so a false count allocates nothing.
    if (count > (end - 12) / (40 + id_size + 2 + 1))
        return fail("git's index holds fewer entries than it says");
    Index out;
    out.entries.reserve(count);
    size_t at = 12;
    std::string previous;
    bool unnamed = false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t fixed = 40 + id_size + 2;
        if (end - at < fixed)
            return fail("an entry of git's index is cut short");
        const unsigned char* e = p + at;
        IndexEntry entry;
        entry.ctime_s = be32(e);
        entry.ctime_ns = be32(e + 4);
        entry.mtime_s = be32(e + 8);
        entry.mtime_ns = be32(e + 12);
        entry.dev = be32(e + 16);
        entry.ino = be32(e + 20);
        entry.mode = be32(e + 24);
        entry.uid = be32(e + 28);
        entry.gid = be32(e + 32);
        entry.size = be32(e + 36);
        entry.id = ObjectId::from_bytes(e + 40, id_size);
        // The top bit is assume-unchanged, the next announces more flags, and two bits hold the
        // merge stage: 0x2005 is stage 2. The low twelve bits are not used here, because the
        // name's end is found by its NUL.
        const uint16_t flags = be16(e + 40 + id_size);
        entry.stage = (flags >> 12) & 3;
        entry.assume_unchanged = (flags & 0x8000) != 0;
        size_t name_at = at + fixed;
        // A second word of flags stands between the first and the name. Unless name_at moves past
        // it, its two bytes would be read as the start of the path.
        if (flags & 0x4000) {
            if (version < 3)
                return fail("an entry of git's index has extended flags in version 2");
            if (end - name_at < 2)
                return fail("an entry of git's index is cut short");
            const uint16_t extended = be16(p + name_at);
            entry.skip_worktree = extended & 0x4000;
            entry.intent_to_add = extended & 0x2000;
            name_at += 2;
        }
        if (version == 4) {
            // The number of bytes dropped from the previous path's end,
            // then the rest of this one up to its NUL.
            uint64_t strip = 0;
            // Big-endian groups of seven bits, with one added for each continuation, so that no
            // number has two spellings. One byte covers 0 to 127, and 80 00 is ((0 + 1) << 7) | 0
            // = 128. At most ten bytes are taken.
            size_t k = name_at;
            for (int n = 0;; ++n) {
                if (k >= end || n > 9)
                    return fail("an entry of git's index has a damaged name");
                const unsigned char b = p[k++];
                strip = (strip << 7) | (b & 0x7f);
                if (!(b & 0x80))
                    break;
                ++strip;
            }
            if (strip > previous.size())
                return fail("an entry of git's index drops more of the previous name than it has");
            const size_t nul = bytes.find('\0', k);
            if (nul == std::string_view::npos || nul >= end)
                return fail("an entry of git's index has a name without an end");
            // After "src/main.cpp", a strip of 8 and the text "util.cpp" make "src/util.cpp".
            // These entries have no padding, so the next one starts right after the NUL.
            entry.path = previous.substr(0, previous.size() - strip) + std::string(bytes.substr(k, nul - k));
            at = nul + 1;
        } else {
            const size_t nul = bytes.find('\0', name_at);
            if (nul == std::string_view::npos || nul >= end)
                return fail("an entry of git's index has a name without an end");
            entry.path = std::string(bytes.substr(name_at, nul - name_at));
            // Entries are padded with NULs to a multiple of 8 bytes.
            const size_t length = name_at - at + entry.path.size();
            // Rounds up with at least one NUL to spare, so the name is ended even where its length
            // already fits. With 32-byte ids a 5-byte name makes 79 bytes and takes 80, while a
            // 6-byte name makes 80 and takes 88.
            const size_t padded = (length + 8) & ~size_t(7);
            if (padded > end - at)
                return fail("an entry of git's index is cut short");
            at += padded;
        }
        // A split index leaves the paths of the entries it replaces empty:
        // told apart by its extension below.
        if (entry.path.empty())
            unnamed = true;
        else if (entry.path.front() == '/' || entry.path.back() == '/' || entry.path.find("//") != std::string::npos)
            return fail("an entry of git's index has a path that is not one");
        // Copied before the entry is moved into the list, as the move leaves its path unspecified.
        // The next version 4 entry is built from it; for the first one it is empty.
        previous = entry.path;
        out.entries.push_back(std::move(entry));
    }
    // Extensions: a signature and a length each, passed over.
    while (at < end) {
        if (end - at < 8)
            return fail("an extension of git's index is cut short");
        const uint32_t size = be32(p + at + 4);
        if (size > end - at - 8)
            return fail("an extension of git's index is longer than the index");
        // A split index keeps most entries in a shared file: this one alone
        // is not the index.
        if (std::memcmp(p + at, "link", 4) == 0)
            return fail("git's index is split (core.splitIndex), which this reader does not read");
        // The cached tree is an aid, not part of the entries. It is kept only if it parses to its
        // last byte and its root has no name; otherwise it is left unset and the index is still
        // good.
        if (std::memcmp(p + at, "TREE", 4) == 0) {
            std::string_view body = bytes.substr(at + 8, size);
            CachedTree root;
            if (parse_cached_tree(body, id_size, root, 0) && body.empty() && root.name.empty())
                out.cached_tree = std::move(root);
        }
        at += 8 + size;
    }
    // Held back until the extensions are read, so that a split index is reported as split and not
    // as one with a bad path.
    if (unnamed)
        return fail("an entry of git's index has a path that is not one");
    return out;
}

}  // namespace

// The string is put behind a shared pointer before a view of it is taken. Its bytes then stay
// where they are when the PackIndex is moved, which a string held directly would not promise for
// short contents.
Result<PackIndex> PackIndex::parse(std::string bytes, size_t id_size)
{
    auto held = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view view(*held);
    return parse_held(std::move(held), view, id_size);
}

// Maps the index file instead of reading it, so the pages are loaded as lookups touch them. The
// mapping outlasts the descriptor, which the caller may close at once, and it is released with the
// last holder.
Result<PackIndex> PackIndex::map(int fd, size_t size, size_t id_size)
{
    // mmap refuses a length of zero, so an empty file goes to `parse`, which reports it as cut
    // short.
    if (size == 0)
        return parse(std::string(), id_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED)
        return fail(fmt::format("cannot map a pack index: {}", std::strerror(errno)));
    std::shared_ptr<const void> held(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return parse_held(std::move(held), std::string_view(static_cast<const char*>(at), size), id_size);
}

// Checks the layout once and records where each table starts: 8 bytes of signature and version,
// 256 fan-out counts, ids, CRC values, 4-byte offsets, 8-byte large offsets, and two checksums.
// `find` reads the tables without testing bounds again, so what is checked here is what keeps it
// inside the bytes. `holder` keeps alive the memory that `bytes` points into.
Result<PackIndex> PackIndex::parse_held(std::shared_ptr<const void> holder, std::string_view bytes, size_t id_size)
{
    PackIndex out;
    out.id_size_ = id_size;
    const size_t header = 8 + 256 * 4;
    if (bytes.size() < header + 2 * id_size)
        return fail("a pack index is cut short");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(p, "\377tOc", 4) != 0 || be32(p + 4) != 2)
        return fail("a pack index is not of version 2");
    uint32_t last = 0;
    // Count i tells how many ids have a first byte of i or less. Because the counts may not fall,
    // `find` gets a range that is in order, and the last one is the number of objects in the pack.
    for (int i = 0; i < 256; ++i) {
        const uint32_t n = be32(p + 8 + 4 * i);
        if (n < last)
            return fail("a pack index's fan-out goes down");
        last = n;
    }
    const uint64_t count = last;
    const uint64_t body = bytes.size() - header - 2 * id_size;
    // Each object takes an id, a 4-byte CRC and a 4-byte offset, 40 bytes with 32-byte ids.
    // Dividing avoids a product that could overflow. Once this holds, the tables fit and the size
    // of the large-offset table cannot come out negative.
    if (count > body / (id_size + 8))
        return fail("a pack index holds fewer objects than it says");
    out.count_ = static_cast<size_t>(count);
    out.ids_at_ = header;
    // The extra 4 bytes an object step over the table of CRC values, which lies between the ids
    // and the offsets.
    out.offsets_at_ = header + out.count_ * (id_size + 4);
    out.large_at_ = out.offsets_at_ + out.count_ * 4;
    const uint64_t large_bytes = bytes.size() - 2 * id_size - out.large_at_;
    if (large_bytes % 8 != 0)
        return fail("a pack index has a torn table of large offsets");
    out.large_count_ = static_cast<size_t>(large_bytes / 8);
    out.holder_ = std::move(holder);
    out.bytes_ = bytes;
    return out;
}

std::optional<uint64_t> PackIndex::find(const ObjectId& id) const
{
    if (id.size() != id_size_ || count_ == 0)
        return std::nullopt;
    const unsigned char first = id.data()[0];
    // The fan-out narrows the binary search to ids sharing the first byte. If count 0xaa is 500
    // and count 0xab is 503, an id starting with ab can only be at position 500, 501 or 502. For a
    // first byte of 0 there is no count before it, so the range starts at 0.
    size_t lo = first == 0 ? 0 : be32(at(8 + 4 * (first - 1)));
    size_t hi = be32(at(8 + 4 * first));
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = std::memcmp(at(ids_at_ + mid * id_size_), id.data(), id_size_);
        if (c == 0) {
            const uint32_t small = be32(at(offsets_at_ + mid * 4));
            // With the top bit clear the value is the offset itself, below 2 GiB. With it set, the
            // rest is a position in the large-offset table: 0x80000003 is its fourth entry. A
            // position past that table counts as not found.
            if (!(small & 0x80000000u))
                return small;
            const size_t large = small & 0x7fffffffu;
            if (large >= large_count_)
                return std::nullopt;
            const unsigned char* q = at(large_at_ + large * 8);
            return (uint64_t(be32(q)) << 32) | be32(q + 4);
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// Goes through the ids comparing their hex text with the prefix, and stops as soon as `out` holds
// two, since two are enough to show that it is ambiguous. An object that lies in several packs is
// added once, so it does not look ambiguous. resolve_revision passes the prefix in lower case.
void PackIndex::ids_with_prefix(std::string_view prefix, std::vector<ObjectId>& out) const
{
    for (size_t i = 0; i < count_ && out.size() < 2; ++i) {
        ObjectId id = ObjectId::from_bytes(at(ids_at_ + i * id_size_), id_size_);
        if (id.hex().starts_with(prefix) && std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    }
}

// Defaulted here and not where the class is declared, because destroying the held Packs needs the
// full definition of Pack, which stands in this file.
Repository::Repository() = default;
Repository::Repository(Repository&&) noexcept = default;
Repository& Repository::operator=(Repository&&) noexcept = default;
Repository::~Repository() = default;

// Climbs from the path to the nearest folder with a ".git". Nothing means no repository the caller
// wants: with `other` set to true there is one, but it does not use SHA-256. The nearest ".git"
// decides; when it cannot be used, the folders above it are not tried.
std::optional<Result<Repository>> Repository::find(const fs::path& path, bool* other, bool sha1_too)
{
    if (other)
        *other = false;
    std::error_code ec;
    fs::path start = fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    // Normalised before the climb, because parent_path works on text: the parent of "/a/b/.."
    // would be "/a/b", which is below the folder meant.
    start = start.lexically_normal();
    if (!fs::is_directory(start, ec))
        start = start.parent_path();
    for (fs::path folder = without_trailing_separator(start);; folder = folder.parent_path()) {
        const fs::path dot_git = folder / ".git";
        // symlink_status looks at the link itself, so a ".git" link that leads nowhere still ends
        // the climb, and an outer repository is not taken in its place.
        if (fs::exists(fs::symlink_status(dot_git, ec))) {
            auto git_dir = git_dir_of(dot_git);
            if (!git_dir || (!sha1_too && !declares_sha256(*git_dir))) {
                if (other)
                    *other = git_dir.has_value();
                return std::nullopt;
            }
            return open(folder, *git_dir);
        }
        // The root is its own parent, which ends the climb.
        if (folder == folder.parent_path())
            return std::nullopt;
    }
}

// Looks one level below the folder, for a folder that is no repository itself but holds one.
std::optional<Result<Repository>> Repository::find_nested(const fs::path& folder, bool sha1_too)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::nullopt;
    std::vector<fs::path> candidates;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (std::error_code e; fs::exists(fs::symlink_status(it->path() / ".git", e)))
            candidates.push_back(it->path());
    if (candidates.empty())
        return std::nullopt;
    // A directory is listed in no fixed order, so sorting makes the choice the same each time. The
    // first name decides: if its repository is not of a wanted format, the others are not tried.
    std::sort(candidates.begin(), candidates.end());
    const fs::path child = candidates.front();
    auto git_dir = git_dir_of(child / ".git");
    if (!git_dir || (!sha1_too && !declares_sha256(*git_dir)))
        return std::nullopt;
    return open(without_trailing_separator(fs::absolute(child, ec)), *git_dir);
}

// The order of the steps matters. The common folder is needed to find the config, the config to
// know the id length, and the id length to read pack indexes, references, grafts and shallow
// commits. An error part-way drops `repo`, and the packs opened so far close their descriptors
// with it.
Result<Repository> Repository::open(const fs::path& workdir, const fs::path& git_dir)
{
    Repository repo;
    repo.workdir_ = without_trailing_separator(workdir);
    repo.git_dir_ = without_trailing_separator(git_dir);
    repo.common_dir_ = common_dir_of(repo.git_dir_);
    // A missing config counts as an empty one, which id_size_of reads as SHA-1. One that exists
    // but cannot be read fails the open.
    auto config_text = TRY(read_file(repo.common_dir_ / "config"));
    // The object format is the repository's own file's to say; every other
    // setting is read from every file git reads, in its order.
    auto id_size = id_size_of(parse_config_text(config_text.value_or("")));
    if (!id_size)
        return fail("the repository's object format is not one this reader knows");
    repo.id_size_ = *id_size;
    auto config = read_repository_config(repo.git_dir_, repo.common_dir_);
    if (auto mode = config.find("core.filemode"); mode != config.end() && config_false(mode->second))
        repo.file_mode_ = false;
    if (auto links = config.find("core.symlinks"); links != config.end() && config_false(links->second))
        repo.symlinks_ = false;
    repo.config_ = std::move(config);

    const fs::path objects = repo.common_dir_ / "objects";
    repo.object_dirs_.push_back(objects);
    if (auto alternates = TRY(read_file(objects / "info" / "alternates")); alternates) {
        std::istringstream in(*alternates);
        for (std::string line; std::getline(in, line);) {
            line = trimmed(line);
            if (line.empty() || line[0] == '#')
                continue;
            // A relative alternate counts from the objects folder: in "/r/.git/objects" the line
            // "../../../lib/.git/objects" leads to "/lib/.git/objects". The repository's own
            // folder was added first, so it is searched first.
            fs::path alt(line);
            repo.object_dirs_.push_back((alt.is_relative() ? objects / alt : alt).lexically_normal());
        }
    }
    for (const fs::path& dir : repo.object_dirs_) {
        std::error_code ec;
        std::vector<fs::path> idx;
        for (auto it = fs::directory_iterator(dir / "pack", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".idx")
                idx.push_back(it->path());
        // Gives the packs a fixed order, which is the order in which read_depth and contains
        // search them. A missing "pack" folder leaves the list empty and is no error.
        std::sort(idx.begin(), idx.end());
        for (const fs::path& idx_path : idx) {
            fs::path pack_path = idx_path;
            pack_path.replace_extension(".pack");
            // Three outcomes: nothing when the file has vanished and the pack is to be skipped, an
            // error that ends the open, or the index. The descriptor can be closed straight after
            // the mapping.
            auto index = [&]() -> std::optional<Result<PackIndex>> {
                const int fd = ::open(idx_path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == ENOENT)
                        return std::nullopt;  // removed by a repack meanwhile
                    return Result<PackIndex>(fail(fmt::format("cannot read it: {}", std::strerror(errno))));
                }
                struct stat st {};
                Result<PackIndex> mapped = ::fstat(fd, &st) == 0
                                               ? PackIndex::map(fd, static_cast<size_t>(st.st_size), repo.id_size_)
                                               : Result<PackIndex>(fail(std::strerror(errno)));
                ::close(fd);
                return mapped;
            }();
            if (!index)
                continue;
            if (!*index)
                return fail(fmt::format("{}: {}", idx_path.string(), index->error().message()));
            auto pack = std::make_unique<Pack>();
            pack->path = pack_path;
            pack->index = std::move(**index);
            pack->fd = ::open(pack_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (pack->fd < 0) {
                // A repack may remove the pack between the opening of its index and this one, so
                // absence skips it, while other errors are reported.
                if (errno == ENOENT)
                    continue;
                return fail(fmt::format("cannot read {}: {}", pack_path.string(), std::strerror(errno)));
            }
            struct stat st {};
            unsigned char head[12];
            // The tests run from left to right, and the later ones use what the earlier ones
            // found. A pack has at least its 12-byte header and a checksum as long as an id, 44
            // bytes with SHA-256. Both pack versions, 2 and 3, are accepted.
            if (::fstat(pack->fd, &st) != 0 || st.st_size < static_cast<off_t>(12 + repo.id_size_) ||
                !pread_all(pack->fd, head, sizeof head, 0) || std::memcmp(head, "PACK", 4) != 0 ||
                (be32(head + 4) != 2 && be32(head + 4) != 3))
                return fail(fmt::format("{} is not a pack", pack_path.string()));
            // Catches an index that belongs to another pack, whose offsets would point into the
            // middle of objects here.
            if (be32(head + 8) != pack->index.count())
                return fail(fmt::format("{} does not hold what its index says", pack_path.string()));
            pack->data_end = static_cast<uint64_t>(st.st_size) - repo.id_size_;
            repo.packs_.push_back(std::move(pack));
        }
    }
    // Replacements, unless git is told to read none.
    if (const char* off = std::getenv("GIT_NO_REPLACE_OBJECTS"); !off || !*off) {
        TRY(repo.load_packed_refs());
        // Collected by name first. The loose files are read after the packed references and
        // overwrite them, as a loose reference takes the place of a packed one.
        std::map<std::string, ObjectId> replace;
        for (const auto& [name, id] : *repo.packed_refs_)
            if (name.starts_with("refs/replace/"))
                replace[name] = id;
        std::error_code ec;
        const fs::path folder = repo.common_dir_ / "refs" / "replace";
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (auto text = read_file(it->path()); text && *text)
                if (auto id = parse_hex_id(trimmed(**text), repo.id_size_))
                    replace["refs/replace/" + it->path().filename().native()] = *id;
        // The 13 characters cut off are "refs/replace/"; what remains must be a full id, that of
        // the object replaced. Other names are passed over.
        for (const auto& [name, id] : replace)
            if (auto original = parse_hex_id(std::string_view(name).substr(13), repo.id_size_))
                repo.replaced_[*original] = id;
    }
    if (auto grafts = TRY(read_file(repo.common_dir_ / "info" / "grafts")); grafts) {
        std::istringstream in(*grafts);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string word;
            if (!(words >> word) || word[0] == '#')
                continue;
            auto commit = parse_hex_id(word, repo.id_size_);
            if (!commit)
                continue;
            // A line with the commit's id alone leaves this list empty, and read_shown_commit then
            // shows that commit without parents.
            std::vector<ObjectId> parents;
            while (words >> word)
                if (auto parent = parse_hex_id(word, repo.id_size_))
                    parents.push_back(*parent);
            repo.grafts_[*commit] = std::move(parents);
        }
    }
    // These commits stand at the edge of a shallow clone. They name parents that are not stored,
    // so read_commit clears the parents; otherwise a walk through history would end in a missing
    // object.
    if (auto shallow = TRY(read_file(repo.common_dir_ / "shallow")); shallow) {
        std::istringstream in(*shallow);
        for (std::string line; std::getline(in, line);)
            if (auto id = parse_hex_id(trimmed(line), repo.id_size_))
                repo.shallow_.insert(*id);
    }
    return repo;
}

// Reads an object from a file of its own, stored under the first two hex digits of its id as
// folder and the rest as name. Nothing means there is no such file; a file that exists but is
// damaged is an error.
Result<std::optional<Object>> Repository::read_loose(const fs::path& objects, const ObjectId& id) const
{
    const std::string hex = id.hex();
    auto file = TRY(read_file(objects / hex.substr(0, 2) / hex.substr(2)));
    if (!file)
        return std::optional<Object>();
    // The real length is known only after inflating, so the limit comes from the file's size: 1000
    // bytes on disk may grow to 1100064 at most.
    auto inflated = inflate(*file, file->size() * kInflateRatio + 64);
    if (!inflated)
        return fail(fmt::format("object {}: {}", hex, inflated.error().message()));
    const size_t nul = inflated->find('\0');
    // The longest header accepted below, "commit " and 18 digits, has 25 characters, so a NUL past
    // 32 cannot end one.
    if (nul == std::string::npos || nul > 32)
        return fail(fmt::format("object {} has no header", hex));
    const std::string_view header(inflated->data(), nul);
    const size_t space = header.find(' ');
    if (space == std::string_view::npos)
        return fail(fmt::format("object {} has no header", hex));
    Object out;
    const std::string_view type = header.substr(0, space);
    if (type == "commit")
        out.type = ObjectType::Commit;
    else if (type == "tree")
        out.type = ObjectType::Tree;
    else if (type == "blob")
        out.type = ObjectType::Blob;
    else if (type == "tag")
        out.type = ObjectType::Tag;
    else
        return fail(fmt::format("object {} is of no known type", hex));
    uint64_t size = 0;
    const std::string_view digits = header.substr(space + 1);
    if (digits.empty() || digits.size() > 18)
        return fail(fmt::format("object {} has a damaged header", hex));
    for (char c : digits) {
        if (c < '0' || c > '9')
            return fail(fmt::format("object {} has a damaged header", hex));
        size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    // The header's size must be exactly what follows its NUL, which catches a stream that is whole
    // but holds the wrong content.
    if (size != inflated->size() - nul - 1)
        return fail(fmt::format("object {} is not as long as it says", hex));
    out.bytes = inflated->substr(nul + 1);
    return std::optional<Object>(std::move(out));
}

// Resolves the object at `offset`. Deltas that name their base by offset are followed in this loop
// and not by recursion, so a long chain costs no stack. A base named by id goes back through
// read_depth, and `depth` carries the number of deltas already waiting, so that a circle of such
// bases runs into the limit.
Result<Object> Repository::read_packed(const Pack& pack, uint64_t offset, int depth) const
{
    // The chain of deltas down to its base (or to an object of it resolved
    // before), then each applied in turn.
    std::vector<std::string> deltas;
    std::vector<uint64_t> delta_at;  // where each of them starts
    Object base;
    for (;;) {
        if (deltas.size() + static_cast<size_t>(depth) > static_cast<size_t>(kMaxDeltaDepth))
            return fail(fmt::format("{}: a delta chain is too long", pack.path.string()));
        // The first 12 bytes are the pack's header and the checksum begins at data_end, so no
        // object starts outside that range. Offsets from the index and from deltas both pass
        // through this test.
        if (offset < 12 || offset >= pack.data_end)
            return fail(fmt::format("{}: an object lies outside the pack", pack.path.string()));
        if (!deltas.empty())
            if (auto known = pack.bases.find(offset)) {
                // Found already resolved: the rest of the chain below it need not be read, and the
                // deltas gathered so far are applied to this copy.
                base = std::move(*known);
                break;
            }
        unsigned char head[64] = {};
        // The 64 bytes hold the longest header let through below: up to ten bytes of type and
        // size, and then a base offset or a 32-byte id. Near the end of the pack fewer are read,
        // so the checks compare with head_size and not with the buffer's size.
        const size_t head_size = static_cast<size_t>(std::min<uint64_t>(sizeof head, pack.data_end - offset));
        if (!pread_all(pack.fd, head, head_size, offset))
            return fail(fmt::format("cannot read {}", pack.path.string()));
        size_t at = 0;
        unsigned char b = head[at++];
        // The first byte holds a continuation bit, three bits of type and the lowest four bits of
        // the size. 95 0A is type 1, a commit, with size 5 + (10 << 4) = 165. This is the size
        // after inflating.
        const int type = (b >> 4) & 7;
        uint64_t size = b & 0x0f;
        for (int shift = 4; b & 0x80; shift += 7) {
            if (at >= head_size || shift > 60)
                return fail(fmt::format("{}: an object's header is damaged", pack.path.string()));
            b = head[at++];
            size |= uint64_t(b & 0x7f) << shift;
        }
        std::optional<uint64_t> base_offset;
        std::optional<ObjectId> base_id;
        // The base is given as a distance back from this object's start. A base therefore lies
        // before its delta, and a chain of these alone goes steadily down and cannot loop.
        if (type == 6) {
            if (at >= head_size)
                return fail(fmt::format("{}: a delta's base is cut short", pack.path.string()));
            b = head[at++];
            uint64_t back = b & 0x7f;
            while (b & 0x80) {
                if (at >= head_size || back > (UINT64_MAX >> 8))
                    return fail(fmt::format("{}: a delta's base is damaged", pack.path.string()));
                b = head[at++];
                // As in the paths of a version 4 index, one is added for each continuation: 80 00
                // is 128 and 81 00 is ((1 + 1) << 7) | 0 = 256.
                back = ((back + 1) << 7) | (b & 0x7f);
            }
            // A distance of 0 would make the delta its own base. One equal to the offset gives
            // position 0, which the range test at the top of the loop turns down.
            if (back == 0 || back > offset)
                return fail(fmt::format("{}: a delta's base lies outside the pack", pack.path.string()));
            base_offset = offset - back;
        } else if (type == 7) {
            if (head_size - at < id_size_)
                return fail(fmt::format("{}: a delta's base is cut short", pack.path.string()));
            // The base is named by its id, which stands raw between the header and the compressed
            // data.
            base_id = ObjectId::from_bytes(head + at, id_size_);
            at += id_size_;
        } else if (type < 1 || type > 4) {
            return fail(fmt::format("{}: an object is of no known type", pack.path.string()));
        }
        const uint64_t data_at = offset + at;
        // An object's compressed length is not stored, so all that is known is that it ends before
        // data_end. That is enough to turn down a size which even the best compression could not
        // fit in there.
        const uint64_t available = pack.data_end - data_at;
        if (size > available * kInflateRatio + 64)
            return fail(fmt::format("{}: an object says it is longer than the pack can hold", pack.path.string()));
        // The compressed stream is read in pieces until it ends.
        std::string inflated;
        {
            z_stream z{};
            if (inflateInit(&z) != Z_OK)
                return fail("cannot start zlib");
            // Grown as it fills: a header may claim more than the stream holds.
            inflated.resize(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
            uint64_t produced = 0;
            // Counts what has been read from the pack, not what zlib has used. A piece may run on
            // into the following objects; that does no harm, because the loop stops at the end of
            // the stream.
            uint64_t read_at = data_at;
            char chunk[65536];
            unsigned char probe = 0;
            for (;;) {
                if (z.avail_in == 0) {
                    // A small object's stream is about as long as the object
                    // itself: the first piece read is that much, not a whole
                    // chunk, as a status reads thousands of small deltas.
                    const uint64_t want =
                        read_at == data_at ? std::min<uint64_t>(sizeof chunk, size + 64) : sizeof chunk;
                    // Cut at data_end, so the pack's checksum is not fed to zlib as data. When
                    // nothing is left, the stream had no end inside the pack.
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, pack.data_end - read_at));
                    if (n == 0 || !pread_all(pack.fd, chunk, n, read_at)) {
                        inflateEnd(&z);
                        return fail(fmt::format("{}: an object is cut short", pack.path.string()));
                    }
                    read_at += n;
                    z.next_in = reinterpret_cast<Bytef*>(chunk);
                    z.avail_in = static_cast<uInt>(n);
                }
                // An object of size 0 comes here on the first turn, so its empty stream is still
                // read to its end.
                if (produced == size) {
                    // All it said it holds: only the stream's end may follow.
                    z.next_out = &probe;
                    z.avail_out = 1;
                    const int rc = ::inflate(&z, Z_NO_FLUSH);
                    if (rc == Z_STREAM_END && z.avail_out == 1)
                        break;
                    // zlib took input without producing a byte, so the end is still to come; the
                    // next turn reads another piece if this one is used up.
                    if (rc == Z_OK && z.avail_out == 1)
                        continue;  // more input before the end
                    inflateEnd(&z);
                    return fail(fmt::format("{}: an object is longer than it says", pack.path.string()));
                }
                // The test above has shown that produced is below size, so this does grow the
                // buffer. An object of 3 MiB goes through 1, 2 and 3 MiB.
                if (produced == inflated.size())
                    inflated.resize(static_cast<size_t>(std::min<uint64_t>(size, inflated.size() * 2)));
                z.next_out = reinterpret_cast<Bytef*>(inflated.data() + produced);
                z.avail_out = static_cast<uInt>(std::min<uint64_t>(inflated.size() - produced, 1u << 30));
                const uInt room = z.avail_out;
                const int rc = ::inflate(&z, Z_NO_FLUSH);
                produced += room - z.avail_out;
                if (rc == Z_STREAM_END) {
                    if (produced != size) {
                        inflateEnd(&z);
                        return fail(fmt::format("{}: an object is shorter than it says", pack.path.string()));
                    }
                    break;
                }
                if (rc != Z_OK) {
                    inflateEnd(&z);
                    return fail(fmt::format("{}: an object is damaged", pack.path.string()));
                }
            }
            inflateEnd(&z);
        }
        if (type >= 1 && type <= 4) {
            // The cast needs ObjectType's values to be the pack format's own type numbers, 1 to 4
            // for commit, tree, blob and tag.
            base.type = static_cast<ObjectType>(type);
            base.bytes = std::move(inflated);
            // An object read for itself, with no delta on it, is not kept, so a run of plain reads
            // does not push out the bases that chains need.
            if (!deltas.empty())
                pack.bases.keep(offset, base);
            break;
        }
        // The two lists run in step: delta_at[i] is where deltas[i] starts, and under that offset
        // its result is kept below.
        deltas.push_back(std::move(inflated));
        delta_at.push_back(offset);
        if (base_offset) {
            offset = *base_offset;
            continue;
        }
        // A REF delta's base may lie in any pack or loose.
        base = TRY(read_depth(*base_id, depth + static_cast<int>(deltas.size())));
        break;
    }
    // Applied from the last gathered to the first. If the object at 900 is a delta on 500, and
    // that one a delta on 200, the list holds 900 and 500: first 500 is rebuilt on 200, then 900
    // on the result. The type is that of the object at the bottom, since a delta has none of its
    // own.
    for (size_t i = deltas.size(); i-- > 0;) {
        auto applied = apply_delta(base.bytes, deltas[i]);
        if (!applied)
            return fail(fmt::format("{}: {}", pack.path.string(), applied.error().message()));
        base.bytes = std::move(*applied);
        // Each step is the base of the one above it, and the object read
        // may be the base of the next one read.
        pack.bases.keep(delta_at[i], base);
    }
    return base;
}

// Finds an object by id, in the packs in their fixed order and then loose in each objects folder.
// `depth` is the number of deltas waiting for this object in the callers; `read` starts it at 0.
Result<Object> Repository::read_depth(const ObjectId& id, int depth) const
{
    if (id.size() != id_size_)
        return fail(fmt::format("not a {} object id", format_name(id_size_)));
    if (depth > kMaxDeltaDepth)
        return fail("a delta chain is too long");
    for (const auto& pack : packs_)
        if (auto offset = pack->index.find(id))
            return read_packed(*pack, *offset, depth);
    for (const fs::path& dir : object_dirs_)
        if (auto loose = TRY(read_loose(dir, id)))
            return std::move(*loose);
    return fail(fmt::format("object {} is missing", id.hex()));
}

Result<Object> Repository::read(const ObjectId& id) const { return read_depth(id, 0); }

std::optional<std::string> Repository::config(const std::string& key) const
{
    auto it = config_.find(key);
    if (it == config_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> Repository::config_keys() const
{
    std::vector<std::string> out;
    out.reserve(config_.size());
    for (const auto& [key, value] : config_)
        out.push_back(key);
    return out;
}

// Gives the commit as it is stored, except that a shallow one has no parents. Replacements and
// grafts play no part here; read_shown_commit adds them. The error names the commit, which
// parse_commit does not know.
Result<CommitInfo> Repository::read_commit(const ObjectId& id) const
{
    Object object = TRY(read(id));
    if (object.type != ObjectType::Commit)
        return fail(fmt::format("{} is a {}, not a commit", id.hex(), type_name(object.type)));
    auto commit = parse_commit(object.bytes, id_size_);
    if (!commit)
        return fail(fmt::format("commit {}: {}", id.hex(), commit.error().message()));
    if (shallow_.contains(id))
        commit->parents.clear();
    return commit;
}

Result<CommitInfo> Repository::read_shown_commit(const ObjectId& id) const
{
    ObjectId stored = id;
    // A replacement may be replaced in turn, as far as git follows.
    for (int depth = 0; depth < kMaxRefDepth; ++depth) {
        auto it = replaced_.find(stored);
        if (it == replaced_.end())
            break;
        stored = it->second;
    }
    CommitInfo commit = TRY(read_commit(stored));
    // Grafts and shallow commits are looked up by the id asked for, not by that of its
    // replacement. The shallow test comes last, so it wins over a graft for the same commit.
    if (auto graft = grafts_.find(id); graft != grafts_.end())
        commit.parents = graft->second;
    if (shallow_.contains(id))
        commit.parents.clear();
    return commit;
}

Result<std::optional<TreeEntry>> Repository::tree_entry(const ObjectId& id, std::string_view name) const
{
    // git knows the empty tree without its being stored, so it is answered here; reading it could
    // fail as a missing object.
    if (id == agent_core::empty_tree_id(hash_kind()))
        return std::optional<TreeEntry>();
    Object object = TRY(read(id));
    if (object.type != ObjectType::Tree)
        return fail(fmt::format("{} is a {}, not a tree", id.hex(), type_name(object.type)));
    // Each entry is "<mode> <name>\0<id>": the names are compared in place,
    // and only the one found is parsed as parse_tree parses it.
    const std::string_view bytes = object.bytes;
    for (size_t at = 0; at < bytes.size();) {
        const size_t space = bytes.find(' ', at);
        // A missing space is passed on as a missing NUL, so the one test below covers both and
        // comes before any arithmetic with them.
        const size_t nul = space == std::string_view::npos ? space : bytes.find('\0', space + 1);
        if (nul == std::string_view::npos || bytes.size() - nul - 1 < id_size_)
            return fail(fmt::format("tree {}: an entry is cut short", id.hex()));
        if (bytes.substr(space + 1, nul - space - 1) == name) {
            // The slice is exactly one entry, from its mode to the last byte of its id, so
            // parse_tree applies its usual checks to it. As the slice is not empty, a success has
            // a first element.
            auto entry = parse_tree(bytes.substr(at, nul + 1 + id_size_ - at), id_size_);
            if (!entry)
                return fail(fmt::format("tree {}: {}", id.hex(), entry.error().message()));
            return std::optional<TreeEntry>(std::move(entry->front()));
        }
        at = nul + 1 + id_size_;
    }
    return std::optional<TreeEntry>();
}

Result<std::vector<TreeEntry>> Repository::read_tree(const ObjectId& id) const
{
    if (id == agent_core::empty_tree_id(hash_kind()))
        return std::vector<TreeEntry>();
    Object object = TRY(read(id));
    if (object.type != ObjectType::Tree)
        return fail(fmt::format("{} is a {}, not a tree", id.hex(), type_name(object.type)));
    auto tree = parse_tree(object.bytes, id_size_);
    if (!tree)
        return fail(fmt::format("tree {}: {}", id.hex(), tree.error().message()));
    return tree;
}

// Lists the files below a tree by their full path. The folders still to be read stand on a list of
// their own, so deep nesting costs no stack; the order in which they are taken does not matter,
// because the result is keyed by path. An empty folder leaves no trace.
Result<FlatTree> Repository::flatten(const ObjectId& tree) const
{
    FlatTree out;
    std::vector<std::pair<std::string, ObjectId>> pending{{"", tree}};
    size_t trees = 0;
    while (!pending.empty()) {
        auto [prefix, id] = std::move(pending.back());
        pending.pop_back();
        if (++trees > 10'000'000)
            return fail("a tree holds too many trees");
        for (auto& e : TRY(read_tree(id))) {
            std::string path = prefix.empty() ? e.name : prefix + "/" + e.name;
            // No folder holds a path this long; a tree that holds itself
            // would nest without end.
            if (path.size() > 4096)
                return fail(fmt::format("tree {} nests deeper than a path can", tree.hex()));
            // The mask keeps the kind of entry and drops the permissions: 0100644 gives 0100000, a
            // file. A submodule, 0160000, is not a folder here and is kept as an entry with its
            // commit's id.
            if ((e.mode & 0170000) == 0040000)
                pending.emplace_back(std::move(path), e.id);
            else
                out[std::move(path)] = FlatEntry{e.id, e.mode};
        }
    }
    return out;
}

// Walks the path one name at a time: "src/a/b.txt" reads the trees of the root, src and a, then
// the blob. A missing name, a folder or a submodule at the end, or a file where a folder is needed
// gives nothing; errors are for objects that cannot be read. For a symbolic link the result is its
// target's text.
Result<std::optional<std::string>> Repository::blob_at(const ObjectId& tree, std::string_view path) const
{
    ObjectId current = tree;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view name =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const auto entries = TRY(read_tree(current));
        auto it = std::find_if(entries.begin(), entries.end(), [&](const TreeEntry& e) { return e.name == name; });
        if (it == entries.end())
            return std::optional<std::string>();
        const bool folder = (it->mode & 0170000) == 0040000;
        if (slash == std::string_view::npos) {
            // A submodule's id names a commit of another repository, so there is no blob to read
            // here.
            if (folder || (it->mode & 0170000) == 0160000)
                return std::optional<std::string>();
            Object blob = TRY(read(it->id));
            if (blob.type != ObjectType::Blob)
                return fail(fmt::format("{} is a {}, not a blob", it->id.hex(), type_name(blob.type)));
            return std::optional<std::string>(std::move(blob.bytes));
        }
        if (!folder)
            return std::optional<std::string>();
        current = it->id;
        start = slash + 1;
    }
}

std::optional<std::string> Repository::read_ref_file(std::string_view name) const
{
    // HEAD and the references of this worktree alone live in its own git
    // folder; the rest in the common one.
    const bool own = name == "HEAD" || name.starts_with("refs/bisect/") || name.starts_with("refs/worktree/") ||
                     name.starts_with("refs/rewritten/") || name.find('/') == std::string_view::npos;
    auto text = read_file((own ? git_dir_ : common_dir_) / std::string(name));
    // A failed read counts as absence, and it has to: for "refs/heads/x" the path may be a folder
    // holding "refs/heads/x/y", which opens but cannot be read as a file. resolve_ref then goes on
    // to the packed references.
    if (!text || !*text)
        return std::nullopt;
    return trimmed(**text);
}

// Reads packed-refs once and keeps the map, so a change to the file afterwards is not seen through
// this Repository. The map is stored only when the whole file was good; after a failure the next
// call tries again.
Result<void> Repository::load_packed_refs() const
{
    if (packed_refs_)
        return {};
    std::map<std::string, ObjectId> refs;
    if (auto text = TRY(read_file(common_dir_ / "packed-refs"))) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Lines starting with '^' give the object behind the tag on the line before, which is
            // not a reference of its own; '#' starts the header.
            if (line.empty() || line[0] == '#' || line[0] == '^')
                continue;
            // The shortest line is an id, a space and a name of one character: 66 bytes with
            // 32-byte ids.
            if (line.size() < 2 * id_size_ + 2 || line[2 * id_size_] != ' ')
                return fail("packed-refs holds a line that is not a reference");
            auto id = parse_hex_id(std::string_view(line).substr(0, 2 * id_size_), id_size_);
            if (!id)
                return fail(fmt::format("packed-refs holds an id that is not a {} one", format_name(id_size_)));
            refs[line.substr(2 * id_size_ + 1)] = *id;
        }
    }
    packed_refs_ = std::move(refs);
    return {};
}

// Follows a reference to an id, a loose file before the packed one of the same name. Nothing means
// that the name at the end of the chain does not exist, as with HEAD on a branch without commits;
// a file with other content is an error. A circle of symbolic references ends at kMaxRefDepth.
Result<std::optional<ObjectId>> Repository::resolve_ref(std::string_view start) const
{
    std::string name(start);
    for (int depth = 0; depth < kMaxRefDepth; ++depth) {
        // Tested on each turn and not just on `start`, because later names come from the contents
        // of files, and ".." in one would lead out of the git folder.
        if (name.find("..") != std::string::npos || name.starts_with("/") || name.find('\0') != std::string::npos)
            return fail(fmt::format("'{}' is not a reference name", name));
        if (auto text = read_ref_file(name)) {
            if (text->starts_with("ref:")) {
                name = trimmed(text->substr(4));
                continue;
            }
            auto id = parse_hex_id(*text, id_size_);
            if (!id)
                return fail(fmt::format("reference {} holds no {} id", name, format_name(id_size_)));
            return std::optional<ObjectId>(*id);
        }
        TRY(load_packed_refs());
        if (auto it = packed_refs_->find(name); it != packed_refs_->end())
            return std::optional<ObjectId>(it->second);
        return std::optional<ObjectId>();
    }
    return fail(fmt::format("reference {} leads through too many others", start));
}

Result<std::optional<ObjectId>> Repository::head() const { return resolve_ref("HEAD"); }

// Gives the full name HEAD points to, such as "refs/heads/main", or nothing when HEAD holds an id
// directly. The branch need not exist yet.
std::optional<std::string> Repository::head_branch() const
{
    auto text = read_ref_file("HEAD");
    if (!text || !text->starts_with("ref:"))
        return std::nullopt;
    return trimmed(text->substr(4));
}

Result<std::vector<std::pair<std::string, ObjectId>>> Repository::local_branches() const
{
    return refs_under("refs/heads/");
}

// Answers from the pack indexes and the names of loose files alone. The object is not read, so
// this does not tell whether its contents are good.
bool Repository::contains(const ObjectId& id) const
{
    for (const auto& pack : packs_)
        if (pack->index.find(id))
            return true;
    const std::string hex = id.hex();
    std::error_code ec;
    for (const fs::path& dir : object_dirs_)
        if (fs::exists(dir / hex.substr(0, 2) / hex.substr(2), ec))
            return true;
    return false;
}

namespace {

// A small file's bytes read through the folder's descriptor: a reference
// is read in one call, where the whole path would be walked again for
// each; nothing when it cannot be read.
std::optional<std::string> read_small_at(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    // An id of 64 digits and its newline fit well within this, so one read is normally enough.
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
        // A reference fits in one piece; a short one is the file's end.
        if (static_cast<size_t>(got) < sizeof buffer)
            break;
    }
    ::close(fd);
    return out;
}

// A loose reference file found below a references folder.
struct LooseRef {
    enum class Holds { Nothing, Name, Id, Other };
    int folder = -1;     // the descriptor of the folder holding it
    std::string name;    // the reference's full name
    size_t file_at = 0;  // where its file's own name starts in `name`
    bool own = true;     // a file of its own, not a link to one
    // Once read: what it holds (nothing for an empty or unreadable file,
    // another reference's name, an id, anything else).
    Holds holds = Holds::Nothing;
    ObjectId id;
};

// The loose references in the folder (named `name`, opened as `folder`,
// which is kept open in `opened`) and below it: each regular file, a link
// too where it leads to one, as the ref store reads them.
void loose_refs_in(int folder, const std::string& name, int depth, std::vector<LooseRef>& out,
                   std::vector<DIR*>& opened)
{
    // On success the stream takes over the descriptor, and closedir will close it; on failure it
    // is still ours and has to be closed here.
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    // Left open on purpose: the references found here hold this descriptor, and read_loose_ref
    // opens their files through it. refs_under closes the streams once the files have been read.
    opened.push_back(dir);
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry(e->d_name);
        if (entry == "." || entry == "..")
            continue;
        unsigned char type = e->d_type;
        bool link = type == DT_LNK;
        // Some file systems do not give the type in the listing, and for a link it says nothing
        // about the target. The first fstatat looks at the entry itself to learn whether it is a
        // link, the second follows it. A link that leads nowhere fails the second and is skipped.
        if (type == DT_UNKNOWN || link) {
            struct stat st {};
            if (type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                link = true;
            if (::fstatat(fd, e->d_name, &st, 0) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::string full = name + "/" + std::string(entry);
        if (type == DT_DIR) {
            // A linked folder is not followed, nor a tree deeper than any
            // reference name.
            if (link || depth >= 64)
                continue;
            // With O_NOFOLLOW the open fails if the entry has become a link since it was listed.
            const int below = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (below >= 0)
                loose_refs_in(below, full, depth + 1, out, opened);
            continue;
        }
        // Files ending in ".lock" are the ones git creates while it updates a reference, so they
        // are not references.
        if (type != DT_REG || (entry.size() > 5 && entry.ends_with(".lock")))
            continue;
        // Taken before `full` is moved away. For "refs/heads/main" it is 11, and the text from
        // there on, "main", is the name opened relative to the folder.
        const size_t file_at = full.size() - entry.size();
        out.push_back({fd, std::move(full), file_at, !link, LooseRef::Holds::Nothing, {}});
    }
}

// What the reference's file holds.
void read_loose_ref(LooseRef& ref, size_t id_size)
{
    auto text = read_small_at(ref.folder, ref.name.c_str() + ref.file_at);
    // An empty or unreadable file stays at Holds::Nothing, and refs_under then leaves a packed
    // reference of the same name in force.
    if (!text || text->empty())
        return;
    std::string_view line(*text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // That it names another reference is all that gets noted; the target is not followed.
    if (line.starts_with("ref:")) {
        ref.holds = LooseRef::Holds::Name;
    } else if (auto id = parse_hex_id(line, id_size)) {
        ref.holds = LooseRef::Holds::Id;
        ref.id = *id;
    } else {
        ref.holds = LooseRef::Holds::Other;
    }
}

// Reads the references' files, on several threads where there are many:
// a repository with hundreds of branches spends most of a log's time
// opening them one after another otherwise.
void read_loose_refs(std::vector<LooseRef>& refs, size_t id_size)
{
    constexpr size_t kPerLane = 48;
    // One lane for each 48 files begun, up to four and up to the number of processors: 30 files
    // take one lane, 100 take 100 / 48 + 1 = 3. hardware_concurrency may return 0 when it does not
    // know, hence the 1.
    const size_t lanes =
        std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, refs.size() / kPerLane + 1});
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each fetch_add hands out 16 references to one lane, so no two lanes touch the same one
        // and no lock is needed. With 40 files the starts are 0, 16 and 32; a lane that gets 48 is
        // finished. The joins below make the results visible to the caller.
        for (size_t start; (start = next.fetch_add(16)) < refs.size();)
            for (size_t i = start; i < std::min(start + 16, refs.size()); ++i)
                read_loose_ref(refs[i], id_size);
    };
    std::vector<std::thread> running;
    try {
        // Starts at 1 because the calling thread is a lane itself. If a thread cannot be started,
        // those already running and this one share the rest.
        for (size_t i = 1; i < lanes; ++i)
            running.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: this one reads what is left.
    }
    work();
    for (std::thread& t : running)
        t.join();
}

}  // namespace

// Lists the references under a prefix in name order, one entry for each name. A loose file holding
// neither an id nor another reference's name fails the whole list. `loose`, when given, runs in
// step with the result: false for a reference found only in packed-refs or whose file is a link.
Result<std::vector<std::pair<std::string, ObjectId>>> Repository::refs_under(std::string_view prefix,
                                                                             std::vector<bool>* loose) const
{
    // Must come first, as packed_refs_ is used below without another test.
    TRY(load_packed_refs());
    std::string folder(prefix);
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const fs::path heads = common_dir_ / folder;
    std::vector<LooseRef> files;
    std::vector<DIR*> opened;
    if (const int fd = ::open(heads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        loose_refs_in(fd, folder, 0, files, opened);
    read_loose_refs(files, id_size_);
    // Not before read_loose_refs has returned, since it opens the files through these folders'
    // descriptors.
    for (DIR* dir : opened)
        ::closedir(dir);
    // The files were found folder by folder, but the merge needs the order of the packed map,
    // which compares full names byte by byte: "refs/heads/a-b" comes before "refs/heads/a/b", as
    // '-' is less than '/'.
    std::sort(files.begin(), files.end(), [](const LooseRef& a, const LooseRef& b) { return a.name < b.name; });
    for (const LooseRef& f : files)
        if (f.holds == LooseRef::Holds::Other)
            return fail(fmt::format("reference {} holds no {} id", f.name, format_name(id_size_)));

    // The packed ones and the loose ones, both in name order, merged: a
    // loose file holding an id takes the place of a packed one, one
    // naming another reference hides it, an empty one leaves it.
    std::vector<std::pair<std::string, ObjectId>> out;
    if (loose)
        loose->clear();
    auto packed = packed_refs_->lower_bound(std::string(prefix));
    auto packed_end = packed_refs_->end();
    auto more_packed = [&] { return packed != packed_end && packed->first.starts_with(prefix); };
    size_t at = 0;
    while (more_packed() || at < files.size()) {
        // For equal names both flags are true, so both sides move on together and the name comes
        // out once. With a and b packed, and b and c loose, the turns are a from the packed ones,
        // b from both with the loose id winning, and c from its file.
        const bool take_packed = more_packed() && (at == files.size() || packed->first <= files[at].name);
        const bool take_loose = at < files.size() && (!more_packed() || files[at].name <= packed->first);
        std::optional<ObjectId> id;
        bool own = false;
        std::string name;
        if (take_packed) {
            id = packed->second;
            name = packed->first;
        }
        if (take_loose) {
            LooseRef& f = files[at];
            own = f.own;
            if (f.holds == LooseRef::Holds::Id)
                id = f.id;
            else if (f.holds == LooseRef::Holds::Name)
                id.reset();
            name = std::move(f.name);
            ++at;
        }
        if (take_packed)
            ++packed;
        // Either the loose file names another reference, or it holds nothing and there was no
        // packed one to fall back on.
        if (!id)
            continue;
        out.emplace_back(std::move(name), *id);
        if (loose)
            loose->push_back(own);
    }
    return out;
}

// Collects objects whose id starts with the prefix, enough to tell one from several; it is not a
// full list, since the packs stop at two. The prefix needs at least two digits, as they name the
// folder of loose objects; resolve_revision asks with four or more.
std::vector<ObjectId> Repository::ids_with_prefix(std::string_view prefix) const
{
    std::vector<ObjectId> out;
    for (const auto& pack : packs_)
        pack->index.ids_with_prefix(prefix, out);
    std::error_code ec;
    for (const fs::path& dir : object_dirs_) {
        const fs::path fan = dir / std::string(prefix.substr(0, 2));
        for (auto it = fs::directory_iterator(fan, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // Other files in the folder, such as temporary ones, do not make a full id together
            // with the folder's name and are passed over.
            auto id = parse_hex_id(std::string(prefix.substr(0, 2)) + it->path().filename().native(), id_size_);
            if (id && id->hex().starts_with(prefix) && std::find(out.begin(), out.end(), *id) == out.end())
                out.push_back(*id);
        }
    }
    return out;
}

// Turns a name with optional steps into a commit: "main~2^2" is the branch main, two first parents
// back, and then that commit's second parent. Whatever goes wrong on the way, be it an unknown
// name, a damaged object or a missing parent, gives nothing.
std::optional<ObjectId> Repository::resolve_revision(std::string_view text) const
{
    std::string revision = trimmed(std::string(text));
    // The suffixes, read from the end: "~N", "^N", "^".
    const size_t suffix = revision.find_first_of("~^");
    const std::string name = revision.substr(0, suffix);
    std::string_view steps =
        suffix == std::string::npos ? std::string_view() : std::string_view(revision).substr(suffix);
    std::optional<ObjectId> id;
    // A full id is taken as it is, before any reference of the same name is considered.
    if (auto full = parse_hex_id(name, id_size_)) {
        id = full;
    } else if (name.empty()) {
        return std::nullopt;
    } else {
        // git's own names ("HEAD", "ORIG_HEAD") stand in its folder; any
        // other name is looked for under refs/ as git completes it.
        std::vector<std::string> candidates;
        if (name == "head")
            candidates.push_back("HEAD");
        else if (name.starts_with("refs/") ||
                 name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos)
            candidates.push_back(name);
        // The order decides between equal names: a tag comes before a branch, and a branch before
        // a remote's.
        for (const char* prefix : {"refs/", "refs/tags/", "refs/heads/", "refs/remotes/"})
            candidates.push_back(prefix + name);
        candidates.push_back("refs/remotes/" + name + "/HEAD");
        for (const std::string& candidate : candidates) {
            auto found = resolve_ref(candidate);
            // An error and a missing reference are treated alike: the next candidate gets its
            // turn.
            if (found && *found) {
                id = *found;
                break;
            }
        }
        // Abbreviated ids come last, so a branch called "beef" wins over an object whose id starts
        // with beef. Fewer than four digits are not tried, and a prefix that fits more than one
        // object gives nothing.
        if (!id && name.size() >= 4 && name.size() < 2 * id_size_ &&
            name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            auto ids = ids_with_prefix(ascii_lower(name));
            if (ids.size() == 1)
                id = ids.front();
        }
    }
    if (!id)
        return std::nullopt;
    // Tags are peeled to what they name.
    auto peel = [&](ObjectId current) -> std::optional<ObjectId> {
        // A tag object starts with "object " and the id it names, which may be another tag;
        // kMaxRefDepth bounds such a chain. A tag on a tree or a blob gives nothing, because the
        // steps below need a commit.
        for (int depth = 0; depth < kMaxRefDepth; ++depth) {
            auto object = read(current);
            if (!object)
                return std::nullopt;
            if (object->type == ObjectType::Commit)
                return current;
            if (object->type != ObjectType::Tag || !object->bytes.starts_with("object "))
                return std::nullopt;
            auto next = parse_hex_id(std::string_view(object->bytes).substr(7, 2 * id_size_), id_size_);
            if (!next)
                return std::nullopt;
            current = *next;
        }
        return std::nullopt;
    };
    id = peel(*id);
    while (id && !steps.empty()) {
        const char op = steps.front();
        steps.remove_prefix(1);
        uint64_t n = 0;
        size_t digits = 0;
        // Nine digits at most, so n stays below a thousand million. A tenth digit gives nothing,
        // rather than being read as a step of its own.
        while (digits < steps.size() && steps[digits] >= '0' && steps[digits] <= '9' && digits < 9)
            n = n * 10 + static_cast<uint64_t>(steps[digits++] - '0');
        if (digits < steps.size() && steps[digits] >= '0' && steps[digits] <= '9')
            return std::nullopt;
        // A bare "~" or "^" means one step.
        if (digits == 0)
            n = 1;
        steps.remove_prefix(digits);
        if (op == '~') {
            std::set<ObjectId> passed;  // a history that loops ends here
            for (uint64_t i = 0; i < n && id; ++i) {
                auto commit = read_commit(*id);
                if (!commit || commit->parents.empty() || !passed.insert(*id).second)
                    return std::nullopt;
                id = commit->parents.front();
            }
        } else {
            // "^0" is the commit itself, which peeling has already reached. "~0" comes to the
            // same, as its loop does not run.
            if (n == 0)
                continue;
            auto commit = read_commit(*id);
            if (!commit || commit->parents.size() < n)
                return std::nullopt;
            // Parents are counted from 1, so "^2" is parents[1], the side merged in. The size was
            // tested just before.
            id = commit->parents[n - 1];
        }
    }
    return id;
}

Result<ObjectId> Repository::commit_tree(const ObjectId& commit) const
{
    CommitInfo info = TRY(read_commit(commit));
    return info.tree;
}

Result<ObjectId> Repository::head_tree() const
{
    auto head_id = TRY(head());
    // Before the first commit there is no head, and the empty tree takes its place: compared with
    // it, each file is new.
    if (!head_id)
        return agent_core::empty_tree_id(hash_kind());
    return commit_tree(*head_id);
}

// Reads the index from the worktree's own git folder, not the common one, since each worktree has
// its own. A repository without the file has an empty index, which is no error.
Result<Index> Repository::index() const
{
    const fs::path path = git_dir_ / "index";
    auto bytes = TRY(read_file(path));
    if (!bytes)
        return Index{};
    auto index = parse_index(*bytes, id_size_);
    if (!index)
        return fail(fmt::format("{}: {}", path.string(), index.error().message()));
    struct stat st {};
    // The file's time goes into one number of nanoseconds since 1970. If the file has gone
    // meanwhile, the entries already read are still returned, without it.
    if (::stat(path.c_str(), &st) == 0)
        index->file_mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return index;
}

}  // namespace pelunox::git_internal::sha256
