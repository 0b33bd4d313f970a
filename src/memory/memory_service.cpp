#include "memory/memory_service.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "companies/company_lookup.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_store.hpp"
#include "memory/scopes.hpp"
#include "memory/tokenize.hpp"

namespace pelunox::memory {

namespace fs = std::filesystem;

namespace {

constexpr float kRecallBoost = 0.2f;
constexpr float kReinforceBoost = 0.3f;
constexpr float kMaxSalience = 5.0f;
constexpr float kHygieneSalience = 0.5f;
constexpr uint64_t kHygieneAge = 2'678'399;
constexpr uint64_t kDay = 86'400;

// "<ms>-<first five tokens, 40 characters, sanitised>", or "<ms>-mem".
std::string new_id(uint64_t ms, std::string_view body)
{
    auto tokens = tokenize(body);
    std::string words;
    for (size_t i = 0; i < tokens.size() && i < 5; ++i) {
        if (i)
            words += '-';
        words += tokens[i];
    }
    std::string slug = sanitize_id(utf8_first_chars(words, 40));
    return slug.empty() ? fmt::format("{}-mem", ms) : fmt::format("{}-{}", ms, slug);
}

void sort_newest_first(std::vector<ScopedEntry>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const ScopedEntry& a, const ScopedEntry& b) { return a.entry.updated > b.entry.updated; });
}

}  // namespace

uint64_t system_clock_ms()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

MemoryService::MemoryService(std::vector<fs::path> folders, Clock c)
    : dir(folders.empty() ? fs::path() : folders.front()), roots(std::move(folders)), clock(std::move(c))
{
}

MemoryService MemoryService::open(const fs::path& data_dir)
{
    return open_for(data_dir, "default");
}

MemoryService MemoryService::open_for(const fs::path& data_dir, std::string_view company_id)
{
    return MemoryService({companies::company_memory_dir(data_dir, company_id)});
}

MemoryService MemoryService::for_workspace(const fs::path& data_dir, const std::optional<fs::path>& path)
{
    if (!path)
        return open(data_dir);
    std::string company = companies::company_for_workspace_path(data_dir, path->string());
    return MemoryService(
        {workspace_memory_dir(data_dir, *path), companies::company_memory_dir(data_dir, company)});
}

MemoryService MemoryService::without_workspace(const fs::path& data_dir, const std::optional<fs::path>& former_folder)
{
    MemoryService service = open(data_dir);
    if (former_folder && !former_folder->empty()) {
        std::error_code ec;
        fs::path former = workspace_memory_dir(data_dir, *former_folder);
        if (fs::is_directory(former, ec))
            service.roots.push_back(std::move(former));
    }
    return service;
}

MemoryService MemoryService::for_channel(const fs::path& data_dir, std::string_view channel_id)
{
    std::string company = companies::company_for_channel(data_dir, channel_id);
    return MemoryService(
        {channel_memory_dir(data_dir, channel_id), companies::company_memory_dir(data_dir, company)});
}

namespace {

// The entries of every folder, in folder order, each with its folder's
// index; an id already found in an earlier folder is hidden.
std::vector<std::pair<size_t, std::shared_ptr<const MemoryEntry>>> entries_of_roots(const std::vector<fs::path>& roots)
{
    std::vector<std::pair<size_t, std::shared_ptr<const MemoryEntry>>> out;
    std::unordered_set<std::string_view> seen;
    for (size_t r = 0; r < roots.size(); ++r) {
        size_t before = out.size();
        for (auto& e : MemoryStore::load_dir_shared(roots[r]))
            if (r == 0 || !seen.contains(e->id))
                out.emplace_back(r, std::move(e));
        // Ids within one folder are file names, so differ already.
        if (r + 1 < roots.size())
            for (size_t i = before; i < out.size(); ++i)
                seen.insert(out[i].second->id);
    }
    return out;
}

}  // namespace

std::vector<ScopedEntry> MemoryService::load_all() const
{
    std::vector<ScopedEntry> out;
    auto all = entries_of_roots(roots);
    out.reserve(all.size());
    for (const auto& [r, e] : all)
        out.push_back({roots[r], *e});
    return out;
}

std::optional<ScopedEntry> MemoryService::find(std::string_view id) const
{
    for (auto& s : load_all())
        if (s.entry.id == id)
            return std::move(s);
    return std::nullopt;
}

std::optional<MemoryEntry> MemoryService::get(std::string_view id) const
{
    auto found = find(id);
    if (!found)
        return std::nullopt;
    MemoryEntry& e = found->entry;
    e.recalls += 1;
    e.salience = std::min(e.salience + kRecallBoost, kMaxSalience);
    e.updated = now_secs();
    (void)MemoryStore::save(found->folder, e);
    return std::move(e);
}

std::vector<ScopedEntry> MemoryService::list_with_scope() const
{
    auto all = load_all();
    sort_newest_first(all);
    return all;
}

std::vector<MemoryEntry> MemoryService::list() const
{
    std::vector<MemoryEntry> out;
    for (auto& s : list_with_scope())
        out.push_back(std::move(s.entry));
    return out;
}

size_t MemoryService::count_by_tag(std::string_view tag) const
{
    size_t n = 0;
    for (const auto& s : load_all())
        n += std::find(s.entry.tags.begin(), s.entry.tags.end(), tag) != s.entry.tags.end();
    return n;
}

Result<MemoryEntry> MemoryService::add(std::string_view kind, std::vector<std::string> tags,
                                       std::string_view body) const
{
    auto r = TRY(add_ext(kind, std::move(tags), body, 1.0f, true));
    return std::move(r.entry);
}

Result<AddResult> MemoryService::add_ext(std::string_view kind, std::vector<std::string> tags, std::string_view body,
                                         float salience, bool check) const
{
    if (check) {
        if (auto dup = near_duplicate(body)) {
            MemoryEntry& e = dup->entry;
            for (auto& t : tags)
                if (std::find(e.tags.begin(), e.tags.end(), t) == e.tags.end())
                    e.tags.push_back(std::move(t));
            e.salience = std::min(e.salience + kReinforceBoost, kMaxSalience);
            e.updated = now_secs();
            TRY(MemoryStore::save(dup->folder, e));
            return AddResult{std::move(e), true};
        }
    }
    uint64_t ms = clock();
    MemoryEntry e;
    e.id = new_id(ms, body);
    e.kind = normalize_kind(kind);
    e.tags = std::move(tags);
    e.salience = std::clamp(salience, 0.0f, kMaxSalience);
    e.created = e.updated = ms / 1000;
    e.links = body_links(body);
    e.body = std::string(body);
    TRY(MemoryStore::save_new(dir, e));
    return AddResult{std::move(e), false};
}

std::optional<ScopedEntry> MemoryService::near_duplicate(std::string_view body) const
{
    for (auto& s : load_all())
        if (jaccard(s.entry.body, body) >= kNearDuplicate)
            return std::move(s);
    return std::nullopt;
}

std::vector<std::pair<MemoryEntry, float>> MemoryService::merge_candidates(std::string_view body, float minimum,
                                                                           size_t limit) const
{
    const float low = std::min(minimum, kNearDuplicate);
    std::vector<std::pair<MemoryEntry, float>> out;
    for (auto& s : load_all()) {
        float sim = jaccard(s.entry.body, body);
        if (sim >= low && sim < kNearDuplicate)
            out.emplace_back(std::move(s.entry), sim);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

std::optional<MemoryEntry> MemoryService::update(std::string_view id, const std::optional<std::string>& body,
                                                 const std::optional<std::vector<std::string>>& tags,
                                                 const std::optional<std::string>& kind) const
{
    auto found = find(id);
    if (!found)
        return std::nullopt;
    MemoryEntry& e = found->entry;
    if (body && !unicode_blank(*body))
        e.body = std::string(unicode_trim(*body));
    if (tags)
        e.tags = *tags;
    if (kind)
        e.kind = normalize_kind(*kind);
    e.updated = now_secs();
    (void)MemoryStore::save(found->folder, e);
    return std::move(e);
}

bool MemoryService::forget(std::string_view id) const
{
    auto found = find(id);
    return found && MemoryStore::remove(found->folder, id);
}

bool MemoryService::forget_all(std::string_view id) const
{
    bool removed = false;
    for (const auto& folder : roots)
        removed = MemoryStore::remove(folder, id) || removed;
    return removed;
}

size_t MemoryService::forget_by_tags(const std::vector<std::string>& tags) const
{
    size_t n = 0;
    for (const auto& s : load_all()) {
        bool all = std::all_of(tags.begin(), tags.end(), [&](const std::string& t) {
            return std::find(s.entry.tags.begin(), s.entry.tags.end(), t) != s.entry.tags.end();
        });
        if (all && MemoryStore::remove(s.folder, s.entry.id))
            ++n;
    }
    return n;
}

std::string MemoryService::stats() const
{
    auto all = list();
    uint64_t recalls = 0;
    std::map<std::string, size_t> kinds;
    for (const auto& e : all) {
        recalls += e.recalls;
        ++kinds[e.kind];
    }
    std::vector<std::pair<std::string, size_t>> order(kinds.begin(), kinds.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = fmt::format("count: {}  total_recalls: {}\n", all.size(), recalls);
    for (const auto& [kind, n] : order)
        text += fmt::format("  {}: {}\n", kind, n);
    return std::string(unicode_trim(text));
}

size_t MemoryService::clean_expired(uint64_t days, uint64_t keep) const
{
    if (days == 0)
        return 0;
    uint64_t max_age = days > std::numeric_limits<uint64_t>::max() / kDay ? std::numeric_limits<uint64_t>::max()
                                                                           : days * kDay;
    uint64_t now = now_secs();
    auto all = load_all();
    std::vector<const ScopedEntry*> expired;
    for (const auto& s : all) {
        uint64_t age = now > s.entry.updated ? now - s.entry.updated : 0;
        if (age > max_age)
            expired.push_back(&s);
    }
    // The weakest go first: lowest salience, then the longest unchanged.
    std::stable_sort(expired.begin(), expired.end(), [](const ScopedEntry* a, const ScopedEntry* b) {
        if (a->entry.salience != b->entry.salience)
            return a->entry.salience < b->entry.salience;
        return a->entry.updated < b->entry.updated;
    });
    size_t removed = 0;
    for (const ScopedEntry* s : expired) {
        if (all.size() - removed <= keep)
            break;
        if (MemoryStore::remove(s->folder, s->entry.id))
            ++removed;
    }
    return removed;
}

size_t MemoryService::hygiene_prune() const
{
    uint64_t now = now_secs();
    if (now == 0)
        return 0;
    size_t removed = 0;
    for (const auto& s : load_all()) {
        const MemoryEntry& e = s.entry;
        uint64_t age = now > e.updated ? now - e.updated : 0;
        if (e.recalls == 0 && e.salience < kHygieneSalience && age > kHygieneAge &&
            MemoryStore::remove(s.folder, e.id))
            ++removed;
    }
    return removed;
}

Scored MemoryService::search(std::string_view query, size_t k) const
{
    if (k == 0)
        return {};
    auto all = entries_of_roots(roots);
    std::vector<const MemoryEntry*> entries;
    entries.reserve(all.size());
    for (const auto& [r, e] : all)
        entries.push_back(e.get());
    Scored out;
    for (const auto& [i, score] : retriever.rank(query, entries, now_secs())) {
        if (out.size() == k)
            break;
        out.emplace_back(*entries[i], score);
    }
    return out;
}

Scored MemoryService::recall(std::string_view query, size_t k, float min_score) const
{
    k = std::max<size_t>(k, 1);
    Scored out;
    for (auto& [e, score] : search(query, 2 * k)) {
        if (!(score >= min_score))
            continue;
        out.emplace_back(std::move(e), score);
        if (out.size() == k)
            break;
    }
    return out;
}

}  // namespace pelunox::memory
