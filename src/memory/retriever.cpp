#include "memory/retriever.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/tokenize.hpp"
#include "unicode/case.hpp"

namespace pelunox::memory {

Ranked Bm25Retriever::rank(std::string_view query, const std::vector<MemoryEntry>& entries,
                           std::optional<uint64_t> now_secs) const
{
    std::vector<const MemoryEntry*> pointers;
    pointers.reserve(entries.size());
    for (const auto& e : entries)
        pointers.push_back(&e);
    return rank(query, pointers, now_secs);
}

Ranked Bm25Retriever::rank(std::string_view query, const std::vector<const MemoryEntry*>& entries,
                           std::optional<uint64_t> now_secs) const
{
    auto q = tokenize(query);
    if (entries.empty() || q.empty())
        return {};
    std::unordered_set<std::string> qset(q.begin(), q.end());
    Ranked ranked = bm25_rank_texts(
        q, entries.size(),
        [&](size_t i) -> std::string_view {
            // Called from several threads for many entries.
            thread_local std::string doc;
            doc = entries[i]->searchable();
            return doc;
        },
        k1, b);
    for (auto& [i, score] : ranked) {
        const MemoryEntry& e = *entries[i];
        float s = e.salience < 0.0f ? 0.0f : e.salience;
        score *= 1.0f + salience_weight * s;
        size_t hits = 0;
        for (const auto& tag : e.tags)
            hits += qset.count(unicode::lower_case(unicode_trim(tag)));
        score *= 1.0f + tag_boost * static_cast<float>(hits);
        uint64_t age = now_secs && *now_secs > e.updated ? *now_secs - e.updated : 0;
        score /= 1.0f + recency_decay * static_cast<float>(age) / 86400.0f;
    }
    sort_desc(ranked);
    return ranked;
}

std::string recall_fallback(const std::vector<MemoryEntry>& entries, size_t k, size_t budget, bool skip_profile)
{
    k = std::max<size_t>(k, 1);
    auto is_profile = [](const MemoryEntry& e) { return e.body.find("user_profile") != std::string::npos; };
    std::vector<const MemoryEntry*> order;
    for (const auto& e : entries)
        order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [&](const MemoryEntry* a, const MemoryEntry* b) {
        bool pa = is_profile(*a), pb = is_profile(*b);
        if (pa != pb)
            return pa;
        if (a->salience != b->salience)
            return a->salience > b->salience;
        return a->updated > b->updated;
    });
    std::string text;
    size_t chars = 0, count = 0;
    for (const MemoryEntry* e : order) {
        bool profile = is_profile(*e);
        if (profile && skip_profile)
            continue;
        if (count >= k && !profile)
            continue;
        std::string line = "\n- [" + e->kind + "] " + e->preview();
        size_t n = utf8_char_count(line);
        if (chars + n > budget)
            break;
        text += line;
        chars += n;
        if (!profile)
            ++count;
    }
    return text;
}

}  // namespace pelunox::memory
