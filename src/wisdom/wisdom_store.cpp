/*
 * Keeps the learned-rules lists in memory and moves them to and from one JSON document. Loading
 * reads the document, turns each list into records and falls back to an empty store on failure;
 * saving writes all three lists again. The lookups scan the lists in insertion order and, apart
 * from find_proposal, hand out copies.
 */
#include "wisdom/wisdom_store.hpp"

#include <algorithm>

#include "stores/files.hpp"

namespace pelunox::wisdom {

namespace {

// Reads one list strictly: the first record that does not parse fails the whole list, with the key
// added to the error, so no caller gets a partly read list.
template <typename T>
Result<std::vector<T>> record_list(const FieldReader& r, std::string_view key)
{
    auto arr = TRY(r.get<Json>(key));
    if (!arr.is_array())
        return fail(std::string(key) + " must be an array");
    std::vector<T> out;
    out.reserve(arr.size());
    for (const auto& item : arr) {
        auto rec = T::from_json(item);
        if (!rec)
            return fail(std::move(rec.error().with_context(std::string("in ") + std::string(key))));
        out.push_back(std::move(*rec));
    }
    return out;
}

template <typename T>
Json list_json(const std::vector<T>& list)
{
    Json arr = Json::array();
    for (const auto& rec : list)
        arr.push_back(rec.to_json());
    return arr;
}

}  // namespace

std::filesystem::path WisdomStore::path(const std::filesystem::path& data_dir)
{
    return data_dir / "config" / "wisdom.json";
}

Json WisdomStore::to_json() const
{
    Json j = Json::object();
    j["corrections"] = list_json(corrections);
    j["proposals"] = list_json(proposals);
    j["revisions"] = list_json(revisions);
    return j;
}

// The three lists are read in turn and the first failure ends the reading. reverts_in_progress is
// not in the document, so a loaded store starts with none.
Result<WisdomStore> WisdomStore::from_json(const Json& v)
{
    FieldReader r(v);
    WisdomStore s;
    s.corrections = TRY(record_list<Correction>(r, "corrections"));
    s.proposals = TRY(record_list<Proposal>(r, "proposals"));
    s.revisions = TRY(record_list<Revision>(r, "revisions"));
    return s;
}

WisdomStore WisdomStore::load(const std::filesystem::path& data_dir)
{
    const auto file = path(data_dir);
    // read_state_file sets aside a file that cannot be read or parsed.
    auto doc = stores::read_state_file(file);
    if (!doc)
        return {};
    auto store = from_json(*doc);
    // The document was valid JSON but its records were not, a case read_state_file cannot detect,
    // so the file is set aside here.
    if (!store) {
        stores::set_aside_corrupt(file, store.error().to_string());
        return {};
    }
    return std::move(*store);
}

Result<void> WisdomStore::save(const std::filesystem::path& data_dir) const
{
    return stores::save_json_file(path(data_dir), to_json());
}

std::optional<Proposal> WisdomStore::proposal(std::string_view id) const
{
    for (const auto& p : proposals)
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Points into the proposals vector for changes in place. Adding or removing proposals can
// invalidate the pointer, so use it before the list changes and while the store's lock is held.
Proposal* WisdomStore::find_proposal(std::string_view id)
{
    for (auto& p : proposals)
        if (p.id == id)
            return &p;
    return nullptr;
}

std::optional<Revision> WisdomStore::revision(std::string_view id) const
{
    for (const auto& r : revisions)
        if (r.id == id)
            return r;
    return std::nullopt;
}

std::vector<Proposal> WisdomStore::pending_proposals() const
{
    std::vector<Proposal> out;
    for (const auto& p : proposals)
        if (p.status == "pending")
            out.push_back(p);
    return out;
}

// An unknown proposal id gives an empty list, the same answer as a proposal without matching
// corrections.
std::vector<Correction> WisdomStore::source_corrections(std::string_view proposal_id) const
{
    auto p = proposal(proposal_id);
    if (!p)
        return {};
    std::vector<Correction> out;
    for (const auto& c : corrections) {
        // One shared message is enough: for a proposal with evidence m1 and m2, a correction with
        // m2 and m7 is returned once, one with only m7 is not.
        bool shares = std::any_of(c.evidence.begin(), c.evidence.end(), [&](const EvidenceRef& ce) {
            return std::any_of(p->evidence.begin(), p->evidence.end(),
                               [&](const EvidenceRef& pe) { return pe.message_id == ce.message_id; });
        });
        if (shares)
            out.push_back(c);
    }
    return out;
}

}  // namespace pelunox::wisdom
