/*
 * Lists the runs of one folder by merging its record files with the lines of its index, and reuses
 * parsed content whose stamp is unchanged. A listing borrows the folder's earlier snapshot under
 * the mutex, reads the disk unlocked, and stores a new snapshot with the settled files. Ids found
 * in records suppress index lines with the same id. The stored snapshots share one byte budget,
 * and going over it evicts whole folders, least recently listed first.
 */
#include "workflows/run_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/json/json.hpp"
#include "stores/file_version.hpp"

namespace pelunox::workflows {

namespace {

using stores::FileVersion;

// The view covers a whole literal, so its data() is NUL-terminated and can be passed to the system
// calls below.
constexpr std::string_view kIndexName = "index.jsonl";
// Rough bookkeeping cost of one kept file besides its text.
constexpr std::size_t kSlotOverhead = 128;

// A record file name as the listing takes it: "<something>.json".
bool rc_is_record_name(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }

// The listed form of one JSON text; none when it is not JSON.
ListedRunPtr rc_listed(std::string_view text, bool need_id)
{
    auto doc = parse_json(text);
    if (!doc)
        return nullptr;
    std::optional<std::string> id;
    if (doc->is_object())
        if (auto it = doc->find("id"); it != doc->end() && it->is_string())
            id = it->get<std::string>();
    // An index line without a string id cannot be matched to a record and is dropped; a record
    // file is listed even without one.
    if (need_id && !id)
        return nullptr;
    // Serialising again turns indented record files and index lines into the same compact form.
    return std::make_shared<const ListedRun>(ListedRun{to_compact_json(*doc), std::move(id)});
}

// The index lines that name a run (an object with a string "id"), in file
// order.
std::vector<ListedRunPtr> rc_index_lines(std::string_view text)
{
    std::vector<ListedRunPtr> out;
    // A last line without a newline still counts, while blank or broken lines fail to parse and
    // are skipped. "{A}\r\n{B}" gives the two texts {A} and {B}.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (auto run = rc_listed(line, true))
            out.push_back(std::move(run));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return out;
}

// A record file; its run is null when the file is not JSON.
using KeptFile = stores::Kept<ListedRunPtr>;

// The lines are shared, so an unchanged index passes from one snapshot to the next without being
// copied.
struct KeptIndex {
    FileVersion stamp;
    std::shared_ptr<const std::vector<ListedRunPtr>> lines;
};

// The names in the folder that look like record files, in byte order.
std::vector<std::string> rc_record_names(DIR* dir)
{
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (rc_is_record_name(name))
            names.emplace_back(name);
    }
    // readdir returns names in no useful order; the listing walks this sorted list backwards to
    // put the latest name first.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Everything kept from one listing of a folder. `bytes` is its estimated cost, which the cache
// adds to and later subtracts from its total, so it must not change once stored.
struct RunCache::Folder {
    std::unordered_map<std::string, KeptFile> files;
    std::optional<KeptIndex> index;
    std::size_t bytes = 0;
};

RunCache::RunCache(std::chrono::nanoseconds settle, std::size_t max_bytes) : settle_(settle), max_bytes_(max_bytes)
{
}

RunCache::~RunCache() = default;

std::vector<ListedRunPtr> RunCache::list(const std::filesystem::path& dir)
{
    const std::string key = dir.string();
    std::shared_ptr<const Folder> before;
    {
        std::lock_guard lock(mutex_);
        if (auto it = folders_.find(key); it != folders_.end())
            before = it->second.folder;
    }
    int dir_fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        // A folder that cannot be opened also loses its snapshot and gives its bytes back.
        keep(key, nullptr);
        return {};
    }
    DIR* listing = ::fdopendir(dir_fd);
    if (!listing) {
        ::close(dir_fd);
        return {};
    }
    const std::vector<std::string> names = rc_record_names(listing);

    // One time for the whole scan, taken before the reads, so a file written meanwhile counts as
    // unsettled.
    const auto now = std::chrono::system_clock::now();
    auto settled = [&](const FileVersion& s) { return s.settled(settle_, now); };
    auto after = std::make_shared<Folder>();

    std::vector<ListedRunPtr> records;
    std::unordered_set<std::string> seen;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        // A file kept before is checked by its status; any other is read
        // straight away (the read takes the status of what it reads).
        const KeptFile* kept = nullptr;
        if (before)
            if (auto it = before->files.find(*name); it != before->files.end())
                kept = &it->second;
        auto current = stores::current_version(dir_fd, name->c_str(), kept,
                                               [](std::string_view text) { return rc_listed(text, false); });
        if (!current)
            continue;
        KeptFile file = std::move(*current);
        if (file.value) {
            if (file.value->id)
                seen.insert(*file.value->id);
            records.push_back(file.value);
        }
        if (settled(file.version)) {
            // Computed before the move empties `file`. A record "r1.json" with 300 bytes of JSON
            // costs 128 + 7 + 300 = 435; one that does not parse costs 135.
            after->bytes += kSlotOverhead + name->size() + (file.value ? file.value->json.size() : 0);
            after->files.emplace(*name, std::move(file));
        }
    }

    std::shared_ptr<const std::vector<ListedRunPtr>> index;
    struct stat st {};
    if (::fstatat(dir_fd, kIndexName.data(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        // An equal stamp means the parsed lines can be reused without opening the index.
        if (before && before->index && before->index->stamp == FileVersion::of(st)) {
            after->index = before->index;
        } else if (auto read = stores::read_versioned(dir_fd, kIndexName.data())) {
            // The stamp comes from the read itself, not from the stat above, because the index may
            // have grown in between.
            after->index = KeptIndex{read->first,
                                     std::make_shared<const std::vector<ListedRunPtr>>(rc_index_lines(read->second))};
        }
        if (after->index) {
            // Takes its own share first: an index too recent to keep is reset below, yet its lines
            // still serve this listing.
            index = after->index->lines;
            if (settled(after->index->stamp)) {
                for (const auto& line : *index)
                    after->bytes += kSlotOverhead + line->json.size();
            } else {
                after->index.reset();
            }
        }
    }
    ::closedir(listing);
    keep(key, std::move(after));

    std::vector<ListedRunPtr> out;
    if (index) {
        // Index lines of runs without a record, the newest line of a run winning.
        for (auto line = index->rbegin(); line != index->rend(); ++line)
            if (seen.insert(*(*line)->id).second)
                out.push_back(*line);
        // The backward walk collected the newest line first; reversing restores file order. Index
        // lines r1, r2, r1 without any records end up as r2, then the later r1.
        std::reverse(out.begin(), out.end());
    }
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    return out;
}

void RunCache::keep(const std::string& dir, std::shared_ptr<const Folder> folder)
{
    std::lock_guard lock(mutex_);
    if (auto it = folders_.find(dir); it != folders_.end()) {
        // The old snapshot's cost leaves the total before its replacement is considered, so
        // listing a folder twice is not charged twice.
        bytes_ -= it->second.folder->bytes;
        folders_.erase(it);
    }
    // A folder bigger than the whole budget is not kept at all; admitting it would evict all the
    // others and still not fit.
    if (!folder || folder->bytes > max_bytes_)
        return;
    // Read before the move on the next line leaves `folder` null.
    bytes_ += folder->bytes;
    folders_[dir] = Slot{std::move(folder), ++tick_};
    // Ends at the latest with the new folder alone, which fits and has the highest tick. With a
    // limit of 100, folders of 60 and 30 and a new one of 40 make 130; dropping the 60, listed
    // longest ago, leaves 70.
    while (bytes_ > max_bytes_) {
        auto oldest = std::min_element(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        });
        bytes_ -= oldest->second.folder->bytes;
        folders_.erase(oldest);
    }
}

void RunCache::clear()
{
    std::lock_guard lock(mutex_);
    folders_.clear();
    bytes_ = 0;
}

std::size_t RunCache::kept_bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace pelunox::workflows
