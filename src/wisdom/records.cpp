/*
 * Converts the store's records to JSON and back. Writers put out every key, with null for an unset
 * optional, while readers go through a FieldReader and stop at the first field that fails,
 * returning its error instead of a half-filled record. Corrections and proposals share the helpers
 * for their evidence lists. A new field has to be added to both directions of its record, or it is
 * lost when the store is saved and loaded again.
 */
#include "wisdom/records.hpp"

#include <charconv>
#include <cstdlib>

namespace pelunox::wisdom {

namespace {

// Null keeps an unset value apart from an empty text, which is written as "".
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A 32-bit float written in its own shortest form ("0.7", not the digits of
// the nearest double), so that a file read and written again is unchanged.
Json f32_json(float f)
{
    // The shortest form of a float is far below 32 characters, which leaves room for the
    // terminator.
    char buf[32];
    // Converting 0.7f straight to double would give about 0.699999988. Here it is printed as "0.7"
    // and parsed as the double 0.7, which is then written as 0.7. to_chars adds no terminator, but
    // strtod needs one, so it is set by hand.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    *r.ptr = '\0';
    return Json(std::strtod(buf, nullptr));
}

Result<std::vector<EvidenceRef>> evidence_list(const FieldReader& r)
{
    // The key has no fallback here, so evidence must be present even if it is an empty array.
    auto arr = TRY(r.get<Json>("evidence"));
    if (!arr.is_array())
        return fail("evidence must be an array");
    std::vector<EvidenceRef> out;
    // One unreadable entry fails the whole list, and with it the record that holds it.
    for (const auto& e : arr)
        out.push_back(TRY(EvidenceRef::from_json(e)));
    return out;
}

Json evidence_json(const std::vector<EvidenceRef>& list)
{
    Json arr = Json::array();
    for (const auto& e : list)
        arr.push_back(e.to_json());
    return arr;
}

}  // namespace

// Both defaults serve three places: the initial values of a Proposal, reading one without these
// keys, and build_proposal.
std::string default_action() { return "create"; }
std::string default_source() { return "scribe"; }

Json EvidenceRef::to_json() const
{
    Json j = Json::object();
    j["session_id"] = session_id;
    j["message_id"] = message_id;
    j["excerpt"] = excerpt;
    j["at"] = at;
    return j;
}

Result<EvidenceRef> EvidenceRef::from_json(const Json& v)
{
    FieldReader r(v);
    EvidenceRef e;
    // Falling back to empty texts lets an entry that holds only an excerpt be read.
    e.session_id = TRY(r.get_or<std::string>("session_id", ""));
    e.message_id = TRY(r.get_or<std::string>("message_id", ""));
    e.excerpt = TRY(r.get_or<std::string>("excerpt", ""));
    e.at = TRY(r.get_or<std::string>("at", ""));
    return e;
}

Json Correction::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["intent"] = intent;
    j["category"] = category;
    j["trigger"] = opt_text(trigger);
    j["staff"] = opt_text(staff);
    j["source"] = source;
    j["confidence"] = f32_json(confidence);
    j["created_at"] = created_at;
    j["evidence"] = evidence_json(evidence);
    j["occurrences"] = occurrences;
    j["resolved"] = resolved;
    return j;
}

Result<Correction> Correction::from_json(const Json& v)
{
    FieldReader r(v);
    Correction c;
    c.id = TRY(r.get<std::string>("id"));
    c.intent = TRY(r.get<std::string>("intent"));
    c.category = TRY(r.get<std::string>("category"));
    c.trigger = TRY(r.get_opt<std::string>("trigger"));
    c.staff = TRY(r.get_opt<std::string>("staff"));
    // A missing source stays empty at this point, unlike in Proposal::from_json; build_proposal
    // replaces it with the default later.
    c.source = TRY(r.get_or<std::string>("source", ""));
    // Read as a float again, so the short decimal written by f32_json gives back the same value.
    c.confidence = TRY(r.get<float>("confidence"));
    c.created_at = TRY(r.get<std::string>("created_at"));
    c.evidence = TRY(evidence_list(r));
    c.occurrences = TRY(r.get<uint32_t>("occurrences"));
    c.resolved = TRY(r.get<bool>("resolved"));
    return c;
}

Json Proposal::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["title"] = title;
    j["summary"] = summary;
    j["artifact"] = artifact;
    j["setup_md"] = opt_text(setup_md);
    j["evidence"] = evidence_json(evidence);
    j["occurrences"] = occurrences;
    j["status"] = status;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["staff"] = opt_text(staff);
    j["source"] = source;
    j["action"] = action;
    j["target"] = opt_text(target);
    return j;
}

Result<Proposal> Proposal::from_json(const Json& v)
{
    FieldReader r(v);
    Proposal p;
    p.id = TRY(r.get<std::string>("id"));
    p.kind = TRY(r.get<std::string>("kind"));
    p.title = TRY(r.get<std::string>("title"));
    p.summary = TRY(r.get<std::string>("summary"));
    p.artifact = TRY(r.get<std::string>("artifact"));
    p.setup_md = TRY(r.get_opt<std::string>("setup_md"));
    p.evidence = TRY(evidence_list(r));
    p.occurrences = TRY(r.get<uint32_t>("occurrences"));
    p.status = TRY(r.get<std::string>("status"));
    p.created_at = TRY(r.get<std::string>("created_at"));
    p.updated_at = TRY(r.get<std::string>("updated_at"));
    p.staff = TRY(r.get_opt<std::string>("staff"));
    // Source and action may be missing and then read as "scribe" and "create"; the status, in
    // contrast, has to be there.
    p.source = TRY(r.get_or<std::string>("source", default_source()));
    p.action = TRY(r.get_or<std::string>("action", default_action()));
    p.target = TRY(r.get_opt<std::string>("target"));
    return p;
}

Json Revision::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["proposal_id"] = proposal_id;
    j["kind"] = kind;
    j["action"] = action;
    j["target_path"] = opt_text(target_path);
    // The difference between null and "" matters here: revert takes a missing previous text as a
    // creation to remove, and an empty one as a text to put back.
    j["before"] = opt_text(before);
    j["after"] = opt_text(after);
    j["summary"] = summary;
    j["at"] = at;
    j["reverted"] = reverted;
    return j;
}

Result<Revision> Revision::from_json(const Json& v)
{
    FieldReader r(v);
    Revision x;
    x.id = TRY(r.get<std::string>("id"));
    x.proposal_id = TRY(r.get<std::string>("proposal_id"));
    x.kind = TRY(r.get<std::string>("kind"));
    x.action = TRY(r.get<std::string>("action"));
    x.target_path = TRY(r.get_opt<std::string>("target_path"));
    x.before = TRY(r.get_opt<std::string>("before"));
    x.after = TRY(r.get_opt<std::string>("after"));
    x.summary = TRY(r.get<std::string>("summary"));
    x.at = TRY(r.get<std::string>("at"));
    // A revision without this key counts as not yet reverted, so revert still accepts it.
    x.reverted = TRY(r.get_or<bool>("reverted", false));
    return x;
}

}  // namespace pelunox::wisdom
