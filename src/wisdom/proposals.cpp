/*
 * Builds proposals from corrections and tests whether a new one would repeat a pending one. A
 * direct proposal is first dressed up as a correction, so both routes share build_proposal and its
 * artifact formats. The title is the plain intent, and the duplicate test compares against it.
 * Nothing here locks or saves the store; a caller passing one in holds its lock.
 */
#include "wisdom/proposals.hpp"

#include <unicode/uchar.h>

#include "core/text/utf8.hpp"
#include "stores/ids.hpp"
#include "wisdom/scribe/similarity.hpp"

namespace pelunox::wisdom {

namespace {

constexpr float kDuplicateSimilarity = 0.85f;
constexpr size_t kSlugChars = 80;
constexpr size_t kSlugBytes = 200;

void trim_dashes(std::string& s)
{
    while (!s.empty() && s.back() == '-')
        s.pop_back();
}

std::string trigger_part(const std::optional<std::string>& trigger)
{
    if (!trigger || trigger->empty())
        return {};
    return "\n\nTrigger: " + *trigger;
}

std::string artifact_file(std::string_view slug, std::string_view intent, bool rule)
{
    // Rules and skills share this layout and differ only in the header lines added next. The
    // intent serves as description, heading and body.
    std::string out = "---\nname: " + std::string(slug) + "\ndescription: " + std::string(intent) + "\n";
    out += rule ? "applies_to: \nversion: 1\n" : "env: none\n";
    out += "---\n\n# " + std::string(intent) + "\n\n" + std::string(intent) + "\n";
    return out;
}

}  // namespace

std::string slugify(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        auto ch = utf8_decode(text, at);
        if (ch.valid && u_isalnum(static_cast<UChar32>(ch.code))) {
            // Only A to Z are lowered; other letters and digits keep their original bytes.
            if (ch.code >= U'A' && ch.code <= U'Z')
                out.push_back(static_cast<char>(ch.code - U'A' + U'a'));
            else
                out.append(text.substr(at, ch.size));
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
        at += ch.size;
    }
    trim_dashes(out);
    if (out.empty())
        return "wisdom-rule";
    if (utf8_char_count(out) > kSlugChars) {
        // The cut can fall right after a dash, hence the second trim.
        out = utf8_first_chars(out, kSlugChars);
        trim_dashes(out);
    }
    // Characters may take up to four bytes, so 80 of them can still exceed the byte limit. With 80
    // three-byte characters (240 bytes) the loop stops at 66, which is 198 bytes, because the next
    // would reach 201. Stepping by whole characters keeps the UTF-8 intact.
    if (out.size() > kSlugBytes) {
        size_t keep = 0;
        for (size_t at = 0; at < out.size();) {
            size_t next = at + utf8_decode(out, at).size;
            if (next > kSlugBytes)
                break;
            keep = at = next;
        }
        out.resize(keep);
        trim_dashes(out);
    }
    return out;
}

Proposal build_proposal(const Correction& c)
{
    const std::string trig = trigger_part(c.trigger);
    const std::string slug = slugify(c.intent);
    Proposal p;
    if (c.category == "memory") {
        p.kind = "memory";
        p.artifact = c.intent + trig;
    } else if (c.category == "skill") {
        p.kind = "skill";
        p.artifact = artifact_file(slug, c.intent, false) + trig + "\n";
    } else {
        // Any category other than "memory" and "skill" ends up as a rule.
        p.kind = "rule";
        p.artifact = artifact_file(slug, c.intent, true) + trig + "\n";
    }
    p.id = stores::new_id();
    p.title = c.intent;
    p.summary = c.intent;
    p.evidence = c.evidence;
    p.occurrences = c.occurrences;
    p.status = "pending";
    p.created_at = stores::now_iso();
    p.updated_at = p.created_at;
    p.staff = c.staff;
    // An empty source, which is also what a stored correction without that key reads as, becomes
    // "scribe".
    p.source = c.source.empty() ? default_source() : c.source;
    p.action = default_action();
    return p;
}

Proposal build_direct_proposal(std::string_view category, std::string_view intent,
                               const std::optional<std::string>& trigger, std::string_view excerpt,
                               std::string_view source, const std::optional<std::string>& staff)
{
    // A throwaway record: its id, confidence and resolved flag do not reach the proposal.
    Correction c;
    c.id = stores::new_id();
    c.intent = std::string(intent);
    c.category = std::string(category);
    c.trigger = trigger;
    c.staff = staff;
    c.source = std::string(source);
    c.confidence = 1.0f;
    c.created_at = stores::now_iso();
    // With no session id in the evidence, looking up the company of such a proposal starts from an
    // empty session.
    c.evidence.push_back(EvidenceRef{"", "", std::string(excerpt), c.created_at});
    c.occurrences = 1;
    c.resolved = true;
    return build_proposal(c);
}

bool has_pending_duplicate(const WisdomStore& store, std::string_view kind, std::string_view text)
{
    // Proposals that are no longer pending do not block a new one, nor do those of another kind. A
    // similarity of exactly 0.85 already counts as a duplicate.
    for (const auto& p : store.proposals)
        if (p.status == "pending" && p.kind == kind && scribe::token_jaccard(p.title, text) >= kDuplicateSimilarity)
            return true;
    return false;
}

}  // namespace pelunox::wisdom
