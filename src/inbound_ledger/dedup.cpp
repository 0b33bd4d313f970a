#include "inbound_ledger/dedup.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/text/timestamp.hpp"
#include "inbound_ledger/kept_file.hpp"
#include "stores/file_mutex.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::inbound_ledger {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace detail {

struct Seen {
    std::string key;
    Clock::time_point at;
    std::string stamp;
};

// The file's ids, oldest first, each found by its key. Keys and stamps are
// kept in their JSON form (quotes and escapes included), as read and as
// written back. Every new id at the cap lets the oldest go: a deque, so that
// is not a move of all the others.
struct DedupTable {
    std::deque<Seen> seen;
    std::unordered_map<std::string, Clock::time_point> at;
};

}  // namespace detail

struct DedupTables::Kept {
    // Guards `files`; taken after the file's own lock.
    std::mutex mutex;
    // By absolute path, checked against the file.
    detail::KeptFile<detail::DedupTable> files;
};

DedupTables::DedupTables() : kept_(std::make_unique<Kept>()) {}

DedupTables::~DedupTables() = default;

namespace {

using detail::Seen;
using Table = detail::DedupTable;

// The end of the JSON string that starts at `at` (a quote), or npos.
size_t string_end(std::string_view text, size_t at)
{
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

size_t skip_space(std::string_view text, size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
        ++at;
    return at;
}

// Reads a flat object of text members, handing each (key, value) in its
// JSON form to `take`; false when the text is anything else. This is the
// file's own form, read for every message, so it skips building a tree.
template <typename Take>
bool scan_members(std::string_view text, Take&& take)
{
    size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{')
        return false;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}')
        return skip_space(text, at + 1) == text.size();
    for (;;) {
        if (at >= text.size() || text[at] != '"')
            return false;
        size_t key_end = string_end(text, at);
        if (key_end == std::string_view::npos)
            return false;
        std::string_view key = text.substr(at, key_end - at);
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':')
            return false;
        at = skip_space(text, at + 1);
        if (at >= text.size() || text[at] != '"')
            return false;
        size_t value_end = string_end(text, at);
        if (value_end == std::string_view::npos)
            return false;
        take(std::string(key), std::string(text.substr(at, value_end - at)));
        at = skip_space(text, value_end);
        if (at < text.size() && text[at] == ',') {
            at = skip_space(text, at + 1);
            continue;
        }
        return at < text.size() && text[at] == '}' && skip_space(text, at + 1) == text.size();
    }
}

}  // namespace

std::string dedup_key(std::string_view channel_id, std::string_view platform_msg_id)
{
    std::string key(channel_id);
    key += '\x1f';
    key += platform_msg_id;
    return key;
}

std::optional<Clock::time_point> parse_time(std::string_view t)
{
    auto read = timestamp::parse_rfc3339(t);
    if (!read)
        return std::nullopt;
    return read->time_point();
}

namespace {

Table parse_table(std::string_view text)
{
    Table table;
    auto keep = [&](std::string key, std::string stamp) {
        if (auto at = parse_time(std::string_view(stamp).substr(1, stamp.size() - 2)))
            table.seen.push_back({std::move(key), *at, std::move(stamp)});
    };
    if (!text.empty() && !scan_members(text, keep)) {
        // Not in the form this file is written in (an outside edit): read
        // it as a whole, and skip what is not a text value.
        table.seen.clear();
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_object())
            for (const auto& [k, value] : parsed.items())
                if (value.is_string())
                    keep(nlohmann::json(k).dump(), value.dump());
    }
    std::stable_sort(table.seen.begin(), table.seen.end(), [](const Seen& a, const Seen& b) { return a.at < b.at; });
    for (const auto& e : table.seen)
        table.at[e.key] = std::max(table.at[e.key], e.at);
    return table;
}

// Forgets the first `n` (the oldest) ids.
void drop_oldest(Table& table, size_t n)
{
    for (; n > 0; --n) {
        const Seen& oldest = table.seen.front();
        if (auto it = table.at.find(oldest.key); it != table.at.end() && it->second == oldest.at)
            table.at.erase(it);
        table.seen.pop_front();
    }
}

}  // namespace

bool dedup_ok(DedupTables& tables, const fs::path& data_dir, std::string_view channel_id,
              std::string_view platform_msg_id, Clock::time_point now)
{
    if (platform_msg_id.empty())
        return true;
    const fs::path path = data_dir / "data" / "dedup.json";
    const auto cutoff = now - kDedupWindow;
    const std::string key = nlohmann::json(dedup_key(channel_id, platform_msg_id)).dump();
    // The file's lock first, which the scheduler's dedup of fires holds too
    // (they share the file), then the kept tables'.
    std::lock_guard file_lock(stores::file_mutex(path));
    DedupTables::Kept& kept = tables.kept();
    std::lock_guard lock(kept.mutex);
    Table& table = kept.files.get(path, parse_table);
    if (auto it = table.at.find(key); it != table.at.end() && it->second > cutoff)
        return false;

    // The ids that left the window go with this write; a repeat leaves the
    // file as it is.
    auto live =
        std::partition_point(table.seen.begin(), table.seen.end(), [&](const Seen& e) { return e.at <= cutoff; });
    drop_oldest(table, static_cast<size_t>(live - table.seen.begin()));
    // Keep the newest; the one added now is never among those that go.
    if (table.seen.size() >= kDedupCap)
        drop_oldest(table, table.seen.size() - kDedupCap + 1);
    auto place = std::upper_bound(table.seen.begin(), table.seen.end(), now,
                                  [](Clock::time_point t, const Seen& e) { return t < e.at; });
    table.seen.insert(place, {key, now, nlohmann::json(stores::format_iso(now)).dump()});
    table.at[key] = now;

    std::string out = "{";
    out.reserve(table.seen.size() * 64);
    for (size_t i = 0; i < table.seen.size(); ++i) {
        out += i ? ",\n  " : "\n  ";
        out += table.seen[i].key;
        out += ": ";
        out += table.seen[i].stamp;
    }
    out += table.seen.empty() ? "}" : "\n}";
    // A failed write loses only the memory of this id: the file is read
    // again next time.
    kept.files.wrote(path, bool(stores::atomic_write_text(path, out)));
    return true;
}

}  // namespace pelunox::inbound_ledger
