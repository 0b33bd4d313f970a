#include "api/files/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/paths.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

// The entries of one folder, their texts kept in two arenas: the names as
// the folder gives them (each ended by a NUL, for the metadata calls) and
// the lower-cased sort keys. A folder of many entries then costs a few
// large allocations instead of several per entry.
struct Listing {
    struct Entry {
        std::uint32_t raw_at = 0;  // the name's bytes in `raw`
        std::uint32_t raw_len = 0;
        std::uint32_t key_at = 0;  // the sort key in `keys`
        std::uint32_t key_len = 0;
        unsigned char type = DT_UNKNOWN;
        bool folder = false;
        bool keep = true;
        bool utf8 = true;  // the name is well-formed UTF-8
        std::uint64_t size = 0;
    };
    std::string raw;
    std::string keys;
    std::vector<Entry> entries;  // sorted once read

    std::string_view raw_name(const Entry& e) const { return {raw.data() + e.raw_at, e.raw_len}; }
    std::string_view key(const Entry& e) const { return {keys.data() + e.key_at, e.key_len}; }
    // The name as UTF-8 text (U+FFFD for what is not UTF-8).
    std::string name(const Entry& e) const { return utf8_lossy(raw_name(e)); }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A run of entries as the folder gives them, with its own names (each
// ended by a NUL): once full it goes to a helper thread for the metadata
// calls while the folder is still being read.
struct Block {
    static constexpr std::size_t kEntries = 4096;
    std::string raw;
    std::vector<Listing::Entry> entries;
};

// Kind and size of each entry of the block; a symbolic link, or an entry
// whose metadata cannot be read, is dropped.
void describe_block(int dir_fd, bool with_size, Block& b)
{
    for (Listing::Entry& e : b.entries) {
        if (!with_size && e.type != DT_UNKNOWN) {
            e.folder = e.type == DT_DIR;
            continue;
        }
        struct stat meta {};
        if (::fstatat(dir_fd, b.raw.data() + e.raw_at, &meta, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(meta.st_mode)) {
            e.keep = false;
            continue;
        }
        e.folder = S_ISDIR(meta.st_mode);
        e.size = static_cast<std::uint64_t>(meta.st_size);
    }
}

// Reading the metadata, one call per entry, is what a listing of many
// entries spends its time on: full blocks are described by a few helper
// threads, started only once a folder fills a block, while the reading
// goes on. `finish` describes what is left and waits for the helpers.
class Describer {
public:
    Describer(int dir_fd, bool with_size) : dir_fd_(dir_fd), with_size_(with_size) {}
    Describer(const Describer&) = delete;
    Describer& operator=(const Describer&) = delete;
    ~Describer() { finish(); }

    void add(Block& b)
    {
        if (!with_size_) {
            describe_block(dir_fd_, with_size_, b);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&b);
        }
        if (helpers_.size() < kHelpers) {
            try {
                helpers_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had: `finish` describes the block.
            }
        }
        ready_.notify_one();
    }

    void finish()
    {
        while (Block* b = next(/*wait=*/false))
            describe_block(dir_fd_, with_size_, *b);
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (auto& h : helpers_)
            h.join();
        helpers_.clear();
    }

private:
    static constexpr std::size_t kHelpers = 4;

    Block* next(bool wait)
    {
        std::unique_lock lock(mutex_);
        if (wait)
            ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty())
            return nullptr;
        Block* b = queue_.front();
        queue_.pop_front();
        return b;
    }

    void run()
    {
        while (Block* b = next(/*wait=*/true))
            describe_block(dir_fd_, with_size_, *b);
    }

    int dir_fd_;
    bool with_size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Block*> queue_;
    bool done_ = false;
    std::vector<std::thread> helpers_;
};

// The entries of a folder without symbolic links, folders first, then by
// lower-cased name in byte order; equal keys keep the listing's order. The
// errno value when the folder cannot be opened. `with_size` asks for the
// sizes.
int read_folder(const fs::path& folder, bool with_size, bool skip_dot_names, Listing& out)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return errno;
    std::deque<Block> blocks;  // stable addresses for the helpers
    {
        Describer describer(::dirfd(dir.get()), with_size);
        Block* block = &blocks.emplace_back();
        while (struct dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == ".." || e->d_type == DT_LNK || (skip_dot_names && name.front() == '.'))
                continue;
            if (block->entries.size() == Block::kEntries) {
                describer.add(*block);
                block = &blocks.emplace_back();
            }
            if (block->entries.empty()) {
                block->entries.reserve(Block::kEntries);
                block->raw.reserve(Block::kEntries * 24);
            }
            Listing::Entry entry;
            entry.raw_at = static_cast<std::uint32_t>(block->raw.size());
            entry.raw_len = static_cast<std::uint32_t>(name.size());
            entry.type = e->d_type;
            block->raw.append(name);
            block->raw.push_back('\0');
            block->entries.push_back(entry);
        }
        describer.add(*block);
        describer.finish();
    }

    std::size_t total = 0;
    std::size_t raw_bytes = 0;
    for (const Block& b : blocks) {
        total += b.entries.size();
        raw_bytes += b.raw.size();
    }
    out.entries.reserve(total);
    out.raw.reserve(raw_bytes);
    out.keys.reserve(raw_bytes);
    for (const Block& b : blocks) {
        for (Listing::Entry e : b.entries) {
            if (!e.keep)
                continue;
            std::string_view raw(b.raw.data() + e.raw_at, e.raw_len);
            e.raw_at = static_cast<std::uint32_t>(out.raw.size());
            out.raw.append(raw.data(), raw.size() + 1);  // with its NUL
            e.key_at = static_cast<std::uint32_t>(out.keys.size());
            e.utf8 = utf8_well_formed(raw);
            if (e.utf8)
                out.keys += unicode::lower_case(raw);
            else
                out.keys += unicode::lower_case(utf8_lossy(raw));
            e.key_len = static_cast<std::uint32_t>(out.keys.size() - e.key_at);
            out.entries.push_back(e);
        }
    }
    std::size_t kept = out.entries.size();
    // Sorted by value with the key's view beside it, so that comparisons
    // read the one contiguous arena of keys; eight bytes of the key after
    // the prefix that all keys share decide most comparisons as one
    // integer.
    std::size_t shared = kept == 0 ? 0 : out.key(out.entries[0]).size();
    for (std::size_t i = 1; i < kept && shared > 0; ++i) {
        std::string_view a = out.key(out.entries[0]);
        std::string_view b = out.key(out.entries[i]);
        std::size_t n = std::min({shared, a.size(), b.size()});
        std::size_t j = 0;
        while (j < n && a[j] == b[j])
            ++j;
        shared = j;
    }
    struct Sorted {
        std::uint64_t head;  // the key's bytes after the shared prefix, zero-padded
        std::string_view key;
        std::uint32_t index;
        bool folder;
    };
    std::vector<Sorted> order;
    order.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        std::string_view key = out.key(out.entries[i]);
        std::uint64_t head = 0;
        for (std::size_t j = 0; j < 8; ++j) {
            std::size_t at = shared + j;
            head = head << 8 | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
        }
        order.push_back({head, key, static_cast<std::uint32_t>(i), out.entries[i].folder});
    }
    std::stable_sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
        if (a.folder != b.folder)
            return a.folder;
        if (a.head != b.head)
            return a.head < b.head;
        return a.key < b.key;
    });
    std::vector<Listing::Entry> sorted;
    sorted.reserve(kept);
    for (const Sorted& o : order)
        sorted.push_back(out.entries[o.index]);
    out.entries = std::move(sorted);
    return 0;
}

// "/" as the one drive root, then the Desktop and Documents shortcuts.
Json roots()
{
    Json out = Json::array();
    struct stat meta {};
    if (stat_path("/", meta) == 0)
        out.push_back(Json{{"name", "/"}, {"path", "/"}, {"type", "drive"}});
    if (auto desktop = user_folder("DESKTOP", "Desktop"))
        out.push_back(Json{{"name", "Desktop"}, {"path", path_text(*desktop)}, {"type", "shortcut"}});
    if (auto documents = user_folder("DOCUMENTS", "Documents"))
        out.push_back(Json{{"name", "Documents"}, {"path", path_text(*documents)}, {"type", "shortcut"}});
    return out;
}

// The value of XDG_<key>_DIR in user-dirs.dirs with "$HOME" expanded;
// nothing when the file or the line is missing.
std::optional<fs::path> xdg_user_dir(std::string_view key, const fs::path& home)
{
    fs::path config = paths::config_home().value_or(home / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    if (!in)
        return std::nullopt;
    std::string wanted = "XDG_" + std::string(key) + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(wanted))
            continue;
        std::string value = line.substr(wanted.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME"))
            value = home.native() + value.substr(5);
        if (value.empty() || value.front() != '/')
            return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

fs::path home_folder() { return paths::home_folder().value_or("."); }

std::optional<fs::path> user_folder(std::string_view key, std::string_view fallback)
{
    fs::path home = home_folder();
    if (auto configured = xdg_user_dir(key, home)) {
        // A folder set to home itself means the user turned it off.
        if (configured->lexically_normal() == (home / "").lexically_normal() ||
            configured->lexically_normal() == home.lexically_normal())
            return std::nullopt;
        return configured;
    }
    std::error_code ec;
    fs::path guess = home / fallback;
    if (fs::is_directory(guess, ec))
        return guess;
    return std::nullopt;
}

Answer fs_list(std::string_view path)
{
    fs::path folder{std::string(path)};
    Listing listing;
    if (int code = read_folder(folder, /*with_size=*/true, /*skip_dot_names=*/false, listing)) {
        // A folder that is not there is a missing thing, not a fault of the
        // server (a view opened on a folder removed since, or a typed path).
        // A file where a folder was asked for is a bad request.
        struct stat meta {};
        if (code == ENOTDIR && stat_path(folder, meta) == 0)
            return fs_bad("cannot read folder: " + system_text(code));
        return fs_failed(code, path, "cannot read folder: " + system_text(code));
    }
    // A folder may hold a great many entries: the answer is written as
    // text directly, in the key order {"ok", "path", "entries": [{"name",
    // "path", "type", "size"}]}.
    std::string folder_text = path_text(folder);
    std::string prefix;
    append_json_escaped(prefix, folder_text);
    if (!folder_text.empty() && folder_text.back() != '/')
        prefix += '/';
    Answer answer;
    std::string& out = answer.text;
    out += "{\"ok\":true,\"path\":";
    append_json_text(out, folder_text);
    out += ",\"entries\":[";
    // The entries are written through a cursor into room made ahead, in
    // place of many small appends.
    std::size_t used = out.size();
    out.resize(used + listing.entries.size() * (prefix.size() + 72) + 2 * listing.raw.size() + 64);
    auto room = [&](std::size_t n) -> char* {
        if (used + n > out.size())
            out.resize(std::max(out.size() * 2, used + n));
        return out.data() + used;
    };
    auto put = [](char* at, std::string_view text) { return static_cast<char*>(std::memcpy(at, text.data(), text.size())) + text.size(); };
    std::string lossy;
    std::string escaped;
    bool first = true;
    for (const Listing::Entry& e : listing.entries) {
        std::string_view name = listing.raw_name(e);
        if (!e.utf8) {
            lossy = utf8_lossy(name);
            name = lossy;
        }
        // Most names need no escapes and are copied as they stand.
        bool plain = std::none_of(name.begin(), name.end(), [](char ch) {
            auto c = static_cast<unsigned char>(ch);
            return c < 0x20 || c == '"' || c == '\\';
        });
        if (!plain) {
            escaped.clear();
            append_json_escaped(escaped, name);
            name = escaped;
        }
        char* at = room(2 * name.size() + prefix.size() + 80);
        at = put(at, first ? "{\"name\":\"" : ",{\"name\":\"");
        first = false;
        at = put(at, name);
        at = put(at, "\",\"path\":\"");
        at = put(at, prefix);
        at = put(at, name);
        at = put(at, e.folder ? "\",\"type\":\"folder\",\"size\":" : "\",\"type\":\"file\",\"size\":");
        at = std::to_chars(at, at + 24, e.size).ptr;
        *at++ = '}';
        used = static_cast<std::size_t>(at - out.data());
    }
    out.resize(used);
    out += "]}";
    return answer;
}

Json list_folder_entries(const fs::path& folder)
{
    Listing listing;
    Json list = Json::array();
    if (read_folder(folder, /*with_size=*/false, /*skip_dot_names=*/true, listing) != 0)
        return list;
    for (const auto& e : listing.entries) {
        std::string name = listing.name(e);
        Json item = Json::object();
        item["name"] = name;
        item["path"] = path_text(folder / name);
        item["type"] = e.folder ? "folder" : "file";
        list.push_back(std::move(item));
    }
    return list;
}

Answer browse_directories(std::string_view path)
{
    Json body = Json::object();
    body["path"] = utf8_lossy(path);
    body["home"] = path_text(home_folder());
    body["platform"] = "linux";
    Json drives = roots();
    body["entries"] = path.empty() ? drives : list_folder_entries(fs::path(std::string(path)));
    body["drives"] = std::move(drives);
    return {200, std::move(body)};
}

Answer get_home_path()
{
    Json body = Json::object();
    body["home"] = path_text(home_folder());
    return {200, std::move(body)};
}

}  // namespace pelunox::api::files
