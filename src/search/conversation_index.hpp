#pragma once
// The word index behind conversation search: for every session searched
// once, the token counts of its searchable messages (as collect_hits would
// take them), kept while the session's message list keeps its revision and
// rebuilt when it moves. A search then reads the store for the revisions and
// the few hits it reports, not for every message, and tokenizes only the
// sessions that changed since the last search. Results are those of
// rank_report over collect_hits, to the bit.
//
// A search over a locked store takes the store's lock twice, briefly: once
// to list the sessions in scope with their revisions and copy the messages
// of those whose index is out of date, and once to read the reported hits.
// Tokenizing and ranking run with the lock released. When a session holding
// a reported hit changed in between, the search starts again; after a few
// such rounds it runs whole under the lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/locked.hpp"
#include "models/session.hpp"
#include "search/conversation_search.hpp"
#include "stores/forward.hpp"

namespace pelunox::search {

class ConversationIndex {
public:
    // The index of the store's sessions, kept beside the store (made on the
    // first search); the locked form takes the store's lock only to find it.
    static ConversationIndex& of(const stores::SessionStore& store);
    static ConversationIndex& of(Locked<stores::SessionStore>& store);

    // The report for a trimmed, non-empty query, before secrets are hidden:
    // "conversation_search: no transcripts to search yet" when nothing in
    // scope is searchable, else what rank_report gives.
    std::string search(Locked<stores::SessionStore>& store, std::string_view query, size_t limit,
                       const SearchScope& scope);
    // The same on a store the caller holds throughout.
    std::string search(const stores::SessionStore& store, std::string_view query, size_t limit,
                       const SearchScope& scope);

    // Forgets every session and token.
    void clear();
    // How many sessions are indexed.
    size_t size() const;

private:
    struct SessionDocs;
    // A session to index: its searchable messages' positions and texts.
    struct Pending {
        std::string session_id;
        uint64_t revision = 0;
        std::vector<uint32_t> positions;
        std::vector<std::string> texts;
    };
    // The sessions in scope at one moment, with their indexes (missing for
    // the pending ones until they are built).
    struct Snapshot {
        std::vector<models::Session> sessions;
        std::vector<uint64_t> revisions;
        std::vector<std::shared_ptr<const SessionDocs>> docs;
        std::vector<Pending> pending;
        std::vector<size_t> pending_slots;
    };
    // The best hits: (session, document) with their scores; or the report
    // when there are none.
    struct Ranking {
        std::vector<std::pair<std::pair<uint32_t, uint32_t>, float>> best;
        std::string empty_report;
    };

    // Store locked: what is in scope and what of it must be indexed.
    Snapshot snapshot(const stores::SessionStore& store, const SearchScope& scope);
    static Pending pending_of(const stores::SessionStore& store, const std::string& session_id, uint64_t revision);
    // Indexes the pending sessions (on several threads when there are many)
    // and keeps them.
    void complete(Snapshot& snap);
    std::shared_ptr<const SessionDocs> index_one(Pending& pending);
    Ranking rank(const Snapshot& snap, std::string_view query, size_t limit);
    // Store locked: the report of the ranked hits, or nothing when a session
    // holding one has changed since the snapshot.
    static std::optional<std::string> report(const stores::SessionStore& store, const Snapshot& snap,
                                             const Ranking& ranking);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const SessionDocs>> sessions_;
    // Token text -> token number, shared by every session.
    std::unordered_map<std::string, uint32_t> terms_;
};

}  // namespace pelunox::search
