/*
 * Ranks stored messages against a query with BM25, using token counts cached per session. A search
 * takes a snapshot of the sessions and their revisions, indexes those whose cached counts are out
 * of date, ranks the whole scope and reads back only the winning messages. Finished session
 * indexes are shared as constant objects, so ranking reads them without a lock; the mutex guards
 * just the session map and the token table. That mutex is taken while the store is held, so code
 * holding it must not wait for the store's lock.
 */
#include "search/conversation_index.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "memory/bm25.hpp"
#include "memory/tokenize.hpp"
#include "stores/session_store.hpp"

namespace pelunox::search {

namespace {

constexpr float kIndexK1 = 1.2f;
constexpr float kIndexB = 0.75f;
// Stands for a query token no session has. Token numbers count up from 0, so a lookup of this
// value finds no postings.
constexpr uint32_t kNoTerm = std::numeric_limits<uint32_t>::max();
// From this many sessions to index at once, several threads share them.
constexpr size_t kParallelSessions = 64;
constexpr unsigned kMaxIndexThreads = 4;
// Searches that find a reported session changed start again this many
// times before one runs whole under the store's lock.
constexpr int kLockFreeRounds = 3;

// Lets a map keyed by strings be searched with a string_view, so a string is built only for a
// token not seen before.
struct TermHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// One session's searchable messages as BM25 sees them. Document j is the
// message at positions[j]; the documents holding term terms[t] are
// postings[offsets[t] .. offsets[t + 1]), in document order.
struct ConversationIndex::SessionDocs {
    struct Posting {
        uint32_t doc;
        uint32_t tf;
    };

    uint64_t revision = 0;
    std::vector<uint32_t> positions;
    std::vector<uint32_t> lengths;
    size_t total_length = 0;
    std::vector<uint32_t> terms;  // ascending
    // One entry longer than `terms`: with terms {3, 7} and offsets {0, 2, 3}, term 3 owns postings
    // 0 and 1 and term 7 owns posting 2.
    std::vector<uint32_t> offsets;
    std::vector<Posting> postings;

    // The postings of a term (none for an unknown one).
    std::pair<const Posting*, const Posting*> find(uint32_t term) const
    {
        auto it = std::lower_bound(terms.begin(), terms.end(), term);
        if (it == terms.end() || *it != term)
            return {nullptr, nullptr};
        size_t t = static_cast<size_t>(it - terms.begin());
        return {postings.data() + offsets[t], postings.data() + offsets[t + 1]};
    }
};

ConversationIndex& ConversationIndex::of(const stores::SessionStore& store)
{
    return *store.attached().get_or_create<ConversationIndex>();
}

ConversationIndex& ConversationIndex::of(Locked<stores::SessionStore>& store) { return of(*store.lock()); }

void ConversationIndex::clear()
{
    std::lock_guard lock(mutex_);
    // Both maps go under one lock, because the postings store token numbers that mean something
    // only through `terms_`.
    sessions_.clear();
    terms_.clear();
}

size_t ConversationIndex::size() const
{
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::string ConversationIndex::search(Locked<stores::SessionStore>& store, std::string_view query, size_t limit,
                                      const SearchScope& scope)
{
    for (int round = 0; round < kLockFreeRounds; ++round) {
        // The temporary store lock ends with this statement, so the indexing and ranking below run
        // without it.
        Snapshot snap = snapshot(*store.lock(), scope);
        complete(snap);
        Ranking ranking = rank(snap, query, limit);
        // With no hit there is no message to read back, so the answer is given without looking at
        // the store again.
        if (ranking.best.empty())
            return ranking.empty_report;
        if (auto text = report(*store.lock(), snap, ranking))
            return *text;
    }
    // Here the temporary lock lasts until the whole search has returned, so no revision can move
    // and the search cannot have to start again.
    return search(*store.lock(), query, limit, scope);
}

std::string ConversationIndex::search(const stores::SessionStore& store, std::string_view query, size_t limit,
                                      const SearchScope& scope)
{
    Snapshot snap = snapshot(store, scope);
    complete(snap);
    Ranking ranking = rank(snap, query, limit);
    if (ranking.best.empty())
        return ranking.empty_report;
    // The caller holds the store, so the revisions still match and the fallback is not expected to
    // be used.
    return report(store, snap, ranking).value_or(ranking.empty_report);
}

ConversationIndex::Snapshot ConversationIndex::snapshot(const stores::SessionStore& store, const SearchScope& scope)
{
    Snapshot snap;
    snap.sessions = sessions_in_scope(store, scope);
    const size_t n = snap.sessions.size();
    snap.revisions.resize(n);
    snap.docs.resize(n);
    for (size_t s = 0; s < n; ++s)
        snap.revisions[s] = store.messages_revision(snap.sessions[s].id);
    {
        std::lock_guard lock(mutex_);
        // Only an index of exactly the current revision is reused; the other slots stay empty and
        // are filled from the pending list.
        for (size_t s = 0; s < n; ++s)
            if (auto it = sessions_.find(snap.sessions[s].id);
                it != sessions_.end() && it->second->revision == snap.revisions[s])
                snap.docs[s] = it->second;
        // Sessions the store no longer holds leave the index.
        if (sessions_.size() > n)
            std::erase_if(sessions_, [&](const auto& entry) { return store.messages_revision(entry.first) == 0; });
    }
    // The message texts are copied after the mutex is released but while the store is still held,
    // so they belong to the revision read above.
    for (size_t s = 0; s < n; ++s)
        if (!snap.docs[s]) {
            snap.pending.push_back(pending_of(store, snap.sessions[s].id, snap.revisions[s]));
            snap.pending_slots.push_back(s);
        }
    return snap;
}

ConversationIndex::Pending ConversationIndex::pending_of(const stores::SessionStore& store,
                                                         const std::string& session_id, uint64_t revision)
{
    Pending p{session_id, revision, {}, {}};
    store.with_messages(session_id, [&](const std::vector<models::Message>& messages) {
        for (size_t i = 0; i < messages.size(); ++i)
            if (is_searchable(messages[i])) {
                // Positions refer to the full message list: when only messages 0 and 2 are
                // searchable, document 1 has position 2. The text is cut to the same length the
                // report shows, so words beyond the cut are not indexed.
                p.positions.push_back(static_cast<uint32_t>(i));
                p.texts.push_back(utf8_first_chars(messages[i].content, kHitChars));
            }
    });
    return p;
}

void ConversationIndex::complete(Snapshot& snap)
{
    auto& pending = snap.pending;
    std::vector<std::shared_ptr<const SessionDocs>> built(pending.size());
    std::atomic<size_t> next{0};
    // The shared counter gives each index to one thread, so every slot of `built` has a single
    // writer and needs no lock.
    auto work = [&] {
        for (size_t i = next++; i < pending.size(); i = next++)
            built[i] = index_one(pending[i]);
    };
    // hardware_concurrency may return 0, which the clamp turns into 1. With 8 cores and 64 pending
    // sessions the result is 4: three workers and the calling thread.
    unsigned threads = pending.size() >= kParallelSessions
                           ? std::clamp(std::thread::hardware_concurrency(), 1u, kMaxIndexThreads)
                           : 1;
    {
        // Leaving this block joins the workers, so all of `built` is complete before it is read
        // below.
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back(work);
        work();
    }
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < pending.size(); ++i) {
        auto& slot = sessions_[pending[i].session_id];
        // A concurrent search may have indexed a newer revision meanwhile.
        if (!slot || slot->revision < built[i]->revision)
            slot = built[i];
        // The snapshot takes the index built from its own copy even when the map keeps a newer
        // one; its positions must match the revision that the report checks.
        snap.docs[snap.pending_slots[i]] = std::move(built[i]);
    }
    pending.clear();
    snap.pending_slots.clear();
}

std::shared_ptr<const ConversationIndex::SessionDocs> ConversationIndex::index_one(Pending& pending)
{
    auto docs = std::make_shared<SessionDocs>();
    docs->revision = pending.revision;
    // The positions and texts are moved out of the pending entry, but its session id stays because
    // complete() still needs it as the key.
    docs->positions = std::move(pending.positions);
    docs->lengths.assign(pending.texts.size(), 0);

    // Tokens numbered within the session first, then as the index numbers
    // them, so the shared table is locked once per session.
    std::unordered_map<std::string, uint32_t, TermHash, std::equal_to<>> local;
    std::vector<std::pair<uint32_t, uint32_t>> occurrences;  // (local term, doc)
    for (size_t j = 0; j < pending.texts.size(); ++j) {
        uint32_t& length = docs->lengths[j];
        memory::for_each_token(pending.texts[j], [&](std::string_view token) {
            ++length;
            auto it = local.find(token);
            if (it == local.end())
                it = local.emplace(std::string(token), static_cast<uint32_t>(local.size())).first;
            occurrences.emplace_back(it->second, static_cast<uint32_t>(j));
        });
        docs->total_length += length;
    }
    // The texts are no longer needed once counted; freeing them now keeps many pending sessions
    // from holding all their text until the end.
    pending.texts.clear();
    pending.texts.shrink_to_fit();

    std::vector<uint32_t> global(local.size());
    {
        std::lock_guard lock(mutex_);
        // A known token keeps its number and a new one gets the table's size before the insert, so
        // numbers run 0, 1, 2 and so on.
        for (auto& [text, id] : local)
            global[id] = terms_.try_emplace(text, static_cast<uint32_t>(terms_.size())).first->second;
    }
    for (auto& o : occurrences)
        o.first = global[o.first];
    // Sorted only after renumbering, since find() searches `terms` by the shared numbers. Sorting
    // also puts equal pairs side by side for counting.
    std::sort(occurrences.begin(), occurrences.end());

    // For the pairs (3,0) (3,0) (3,2) (7,1) this gives terms {3, 7}, offsets {0, 2} and postings
    // (0,2) (2,1) (1,1) as document and count.
    for (size_t i = 0; i < occurrences.size();) {
        auto [term, doc] = occurrences[i];
        if (docs->terms.empty() || docs->terms.back() != term) {
            docs->terms.push_back(term);
            docs->offsets.push_back(static_cast<uint32_t>(docs->postings.size()));
        }
        uint32_t tf = 0;
        for (; i < occurrences.size() && occurrences[i] == std::pair{term, doc}; ++i)
            ++tf;
        docs->postings.push_back({doc, tf});
    }
    // The closing offset, 3 in that example, gives the last term an end. A session without tokens
    // gets just {0}.
    docs->offsets.push_back(static_cast<uint32_t>(docs->postings.size()));
    return docs;
}

ConversationIndex::Ranking ConversationIndex::rank(const Snapshot& snap, std::string_view query, size_t limit)
{
    Ranking out;
    // The distinct query tokens, as numbers.
    std::vector<std::string> query_tokens;
    // Repeated query words count once, and the first appearance fixes each word's column in `df`
    // and `rows`.
    for (auto& t : memory::tokenize(query))
        if (std::find(query_tokens.begin(), query_tokens.end(), t) == query_tokens.end())
            query_tokens.push_back(std::move(t));
    std::vector<uint32_t> query_terms;
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : query_tokens) {
            auto it = terms_.find(t);
            // An unknown token keeps its place, so `df` still has one entry for each distinct
            // query token.
            query_terms.push_back(it == terms_.end() ? kNoTerm : it->second);
        }
    }

    size_t n_docs = 0, total_length = 0;
    std::vector<size_t> df(query_terms.size(), 0);
    for (const auto& d : snap.docs) {
        n_docs += d->positions.size();
        total_length += d->total_length;
        for (size_t i = 0; i < query_terms.size(); ++i) {
            auto [from, to] = d->find(query_terms[i]);
            // A document has one posting per term, so the length of the range is the number of
            // documents holding the term.
            df[i] += static_cast<size_t>(to - from);
        }
    }
    if (n_docs == 0) {
        out.empty_report = "conversation_search: no transcripts to search yet";
        return out;
    }
    out.empty_report = fmt::format("No conversations match `{}`", query);
    // A query can yield no tokens at all; it then gets the no-match text.
    if (query_terms.empty())
        return out;

    // The best n in the order of a stable sort by score over every document
    // in document order (sessions in scope order, messages in stored
    // order), as the unindexed ranking orders them; documents are visited in
    // that order, so a later one must score strictly higher to move ahead.
    memory::Bm25Weights weights = memory::bm25_weights(n_docs, total_length, df, kIndexK1, kIndexB);
    const size_t q = query_terms.size();
    // A limit of 0 counts as 1. As n is at least 1, `best` is never empty when the full-list test
    // below reads its last entry.
    const size_t n = std::clamp<size_t>(limit, 1, kMaxResults);
    auto& best = out.best;
    std::vector<uint32_t> rows;
    std::vector<uint32_t> touched;
    for (size_t s = 0; s < snap.docs.size(); ++s) {
        const SessionDocs& d = *snap.docs[s];
        touched.clear();
        for (size_t i = 0; i < q; ++i) {
            auto [from, to] = d.find(query_terms[i]);
            for (auto* p = from; p != to; ++p)
                touched.push_back(p->doc);
        }
        if (touched.empty())
            continue;
        // One row per document and one column per query token: with q = 3, token 1 of document 2
        // is at 2 * 3 + 1 = 7. The assign also wipes the counts of the previous session.
        rows.assign(d.positions.size() * q, 0);
        for (size_t i = 0; i < q; ++i) {
            auto [from, to] = d.find(query_terms[i]);
            for (auto* p = from; p != to; ++p)
                rows[p->doc * q + i] = p->tf;
        }
        // Documents were collected token by token, so {0, 2} and {1, 2} arrive as 0, 2, 1, 2.
        // Sorting and removing repeats scores each once and in document order, on which ties
        // depend.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (uint32_t j : touched) {
            float score = weights.score(d.lengths[j], rows.data() + static_cast<size_t>(j) * q);
            if (score <= 0.0f || (best.size() == n && score <= best.back().second))
                continue;
            // Finds the first entry with a lower score, so an equal score goes behind earlier
            // ones. With n = 2 and scores 3.0 and 2.0, another 2.0 is skipped above, while 2.5
            // goes between them and pushes 2.0 out.
            auto at = std::upper_bound(best.begin(), best.end(), score,
                                       [](float v, const auto& entry) { return v > entry.second; });
            best.insert(at, {{static_cast<uint32_t>(s), j}, score});
            if (best.size() > n)
                best.pop_back();
        }
    }
    return out;
}

std::optional<std::string> ConversationIndex::report(const stores::SessionStore& store, const Snapshot& snap,
                                                     const Ranking& ranking)
{
    std::vector<std::pair<Hit, float>> best;
    for (const auto& [at, score] : ranking.best) {
        auto [s, j] = at;
        const auto& session = snap.sessions[s];
        // Checked before the stored position is used, since in a changed list it could name
        // another message or lie past the end. Sessions without a reported hit are not checked, so
        // changes there do not restart the search.
        if (store.messages_revision(session.id) != snap.revisions[s])
            return std::nullopt;
        store.with_messages(session.id, [&](const std::vector<models::Message>& messages) {
            const models::Message& m = messages[snap.docs[s]->positions[j]];
            // The title comes from the snapshot, while role, text and time are read from the store
            // now.
            best.emplace_back(Hit{session.title, m.role, utf8_first_chars(m.content, kHitChars), m.created_at}, score);
        });
    }
    return format_report(best);
}

}  // namespace pelunox::search
