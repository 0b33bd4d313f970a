#pragma once
// The learned-rules store: corrections, proposals and revisions in insertion
// order, kept in <data>/config/wisdom.json. The store has no lock of its
// own: the application holds it behind one, and every writer changes the
// lists and saves while holding that lock.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "wisdom/records.hpp"

namespace pelunox::wisdom {

struct WisdomStore {
    std::vector<Correction> corrections;
    std::vector<Proposal> proposals;
    std::vector<Revision> revisions;
    // Revisions whose revert runs now (never saved): of two reverts of one
    // revision, the second sees the first.
    std::set<std::string> reverts_in_progress;

    // <data_dir>/config/wisdom.json.
    static std::filesystem::path path(const std::filesystem::path& data_dir);
    // A missing file gives an empty store. A file that cannot be read, or any
    // record that breaks the reading rules, is set aside (renamed, one line on
    // standard error) and the store starts empty, so the next save cannot
    // replace what it held.
    static WisdomStore load(const std::filesystem::path& data_dir);
    // Writes the whole store through a temporary file renamed over the old
    // one. On failure the old file stays whole and the lists in memory stay
    // as they are; background writers may ignore it, an answer to a request
    // must not.
    [[nodiscard]] Result<void> save(const std::filesystem::path& data_dir) const;

    Json to_json() const;
    static Result<WisdomStore> from_json(const Json& v);

    std::optional<Proposal> proposal(std::string_view id) const;
    Proposal* find_proposal(std::string_view id);
    std::optional<Revision> revision(std::string_view id) const;
    std::vector<Proposal> pending_proposals() const;
    // The corrections sharing a message id with one of the proposal's
    // evidence entries (empty ids compare equal).
    std::vector<Correction> source_corrections(std::string_view proposal_id) const;
};

}  // namespace pelunox::wisdom
