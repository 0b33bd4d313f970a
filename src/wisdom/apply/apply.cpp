/*
 * Carries out a wisdom proposal and returns a Revision describing the change. apply picks the path
 * from the proposal's action, then from its kind; creations go through create_artifact, updates
 * and deletes need a target. The rule and skill paths work on files, the memory path on the memory
 * service chosen by the proposal's evidence. Where there is an old text, it is kept in the
 * revision's before field, so the change can be undone later. Failures come back as a Result error
 * and no revision is returned.
 */
#include "wisdom/apply/apply.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "memory/memory_service.hpp"
#include "stores/ids.hpp"
#include "wisdom/apply/places.hpp"
#include "wisdom/proposals.hpp"

namespace pelunox::wisdom::apply {

namespace {

// Fills the fields that every kind shares, with a fresh id on each call. The caller sets
// target_path and summary, and before and after where they apply: a delete leaves after unset.
Revision revision_of(const Proposal& p, std::string action)
{
    Revision r;
    r.id = stores::new_id();
    r.proposal_id = p.id;
    r.kind = p.kind;
    r.action = std::move(action);
    r.at = stores::now_iso();
    return r;
}

// The company is worked out from the proposal's evidence, so creating and changing a skill with
// the same evidence reach the same skills folder.
skills::SkillManager skills_of(const WisdomServices& svc, const Proposal& p)
{
    return svc.skills_for_company(company_of_evidence(svc, p.evidence));
}

// The file name is the slug of the title, so two titles with the same slug share one file and the
// later proposal replaces its text.
Result<Revision> create_rule(const Proposal& p)
{
    const fs::path path = rule_path(slugify(p.title));
    Revision r = revision_of(p, "create");
    // Read ahead of the write: when a rule already has this name, its old text survives only in
    // the revision.
    r.before = read_file_text(path);
    const std::string text = rule_file_text(p);
    TRY(create_parent_dirs(path));
    TRY(write_file_text(path, text));
    r.after = text;
    r.target_path = path.string();
    r.summary = fmt::format("Rule written to {}", path.string());
    return r;
}

Result<Revision> create_skill(const WisdomServices& svc, const Proposal& p)
{
    const std::string name = slugify(p.title);
    auto skills = skills_of(svc, p);
    const fs::path folder = skills.dir() / name;
    // The error_code form reports a failed create through the Result instead of throwing.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(ec.message());
    Revision r = revision_of(p, "create");
    r.before = read_skill_text(folder, "SKILL.md");
    TRY(write_skill_text(folder, "SKILL.md", p.artifact));
    // A missing or blank setup text writes nothing, so a setup.md already in the folder stays as
    // it was.
    if (p.setup_md && !unicode_blank(*p.setup_md))
        TRY(write_skill_text(folder, "setup.md", *p.setup_md));
    // The catalogue reads the folder again once the files are written, and the name is marked
    // installed after that. change_skill keeps the same order.
    skills.reload();
    skills.mark_installed(name);
    r.after = p.artifact;
    r.target_path = (folder / "SKILL.md").string();
    r.summary = fmt::format("Skill `{}` installed", name);
    return r;
}

// A memory has no file: target_path carries the new entry's id, the same kind of id that
// change_memory takes as its target. A new entry replaces nothing, so before stays unset.
Result<Revision> create_memory(const WisdomServices& svc, const Proposal& p)
{
    const std::string body(unicode_trim(p.artifact));
    auto added = TRY(memory_svc(svc, p.evidence).add_ext("preference", {"wisdom"}, body, 1.0f, true));
    Revision r = revision_of(p, "create");
    r.after = body;
    r.target_path = added.entry.id;
    r.summary = fmt::format("Memory preference saved (id {})", added.entry.id);
    return r;
}

// Updates or deletes a rule that must already exist; an update does not create a missing one.
Result<Revision> change_rule(const Proposal& p, const std::string& name, bool remove)
{
    // The name comes from the proposal's target and is not slugified, so it has to pass this check
    // before it becomes part of a path.
    TRY(check_plain_name(name));
    const fs::path path = rule_path(name);
    auto old = read_file_text(path);
    if (!old)
        return fail(fmt::format("Rule `{}` not found", name));
    Revision r = revision_of(p, remove ? "delete" : "update");
    r.before = std::move(old);
    if (remove) {
        TRY(remove_one_file(path));
        r.summary = fmt::format("Rule `{}` deleted", name);
    } else {
        const std::string text = rule_file_text(p);
        TRY(create_parent_dirs(path));
        TRY(write_file_text(path, text));
        r.after = text;
        r.summary = fmt::format("Rule `{}` updated", name);
    }
    r.target_path = path.string();
    return r;
}

// An update rewrites SKILL.md alone and leaves the folder's other files in place. A folder without
// a readable SKILL.md counts as not found.
Result<Revision> change_skill(const WisdomServices& svc, const Proposal& p, const std::string& name, bool remove)
{
    TRY(check_plain_name(name));
    auto skills = skills_of(svc, p);
    const fs::path folder = skills.dir() / name;
    auto old = read_skill_text(folder, "SKILL.md");
    if (!old)
        return fail(fmt::format("Skill `{}` not found", name));
    // Made before the move below, because the revision's id chooses where a deleted skill's folder
    // is kept.
    Revision r = revision_of(p, remove ? "delete" : "update");
    r.before = std::move(old);
    if (remove) {
        // The folder is moved aside whole (setup.md, scripts, server files),
        // so that reverting the delete puts all of it back.
        TRY(move_folder(folder, deleted_skill_folder(svc, r.id) / name));
        skills.reload();
        r.summary = fmt::format("Skill `{}` deleted", name);
    } else {
        TRY(write_skill_text(folder, "SKILL.md", p.artifact));
        skills.reload();
        skills.mark_installed(name);
        r.after = p.artifact;
        r.summary = fmt::format("Skill `{}` updated", name);
    }
    r.target_path = (folder / "SKILL.md").string();
    return r;
}

// Deletes or updates one entry by id; an unknown id fails in both cases, before anything is
// changed.
Result<Revision> change_memory(const WisdomServices& svc, const Proposal& p, const std::string& id, bool remove)
{
    auto mem = memory_svc(svc, p.evidence);
    Revision r = revision_of(p, remove ? "delete" : "update");
    r.target_path = id;
    if (remove) {
        auto entry = mem.get(id);
        if (!entry)
            return fail(fmt::format("Memory preference `{}` not found", id));
        // Copied before forget, since the revision needs the body after the entry is gone.
        r.before = entry->body;
        (void)mem.forget(id);
        r.summary = fmt::format("Memory preference `{}` deleted", id);
        return r;
    }
    auto found = mem.find(id);
    if (!found)
        return fail(fmt::format("Memory preference `{}` not found", id));
    std::optional<std::string> body = p.artifact;
    if (!mem.update(id, body, std::nullopt, std::nullopt))
        return fail(fmt::format("Memory preference `{}` not found", id));
    r.before = found->entry.body;
    r.after = std::string(unicode_trim(p.artifact));
    r.summary = fmt::format("Memory preference `{}` updated", id);
    return r;
}

}  // namespace

std::string rule_file_text(const Proposal& p)
{
    if (!p.staff || p.staff->empty())
        return p.artifact;
    // The artifact's own applies_to line, at the start of a line.
    constexpr std::string_view kKey = "applies_to:";
    // The newline in the search pattern keeps a mention of the key in the middle of a line from
    // matching.
    size_t at = p.artifact.starts_with(kKey) ? 0 : p.artifact.find("\n" + std::string(kKey));
    // With staff "ana" and the artifact "Be brief.", the result is a front matter block holding
    // "applies_to: ana", an empty line, then "Be brief.". The artifact is trimmed only in this
    // case.
    if (at == std::string::npos)
        return fmt::format("---\napplies_to: {}\n---\n\n{}", *p.staff, unicode_trim(p.artifact));
    if (at != 0)
        ++at;
    // A proposal's own front matter leaves the line empty ("applies_to: "):
    // a rule learned in a staff member's conversation is that member's.
    std::string text = p.artifact;
    const size_t value = at + kKey.size();
    // Without a further newline, find gives npos and min turns it into the end of the text.
    // Example: for "---", then "applies_to: ", then "---" on separate lines, the key starts at 4,
    // value is 15 and end is 16; the single space between them is blank and becomes " ana".
    const size_t end = std::min(text.find('\n', value), text.size());
    if (unicode_blank(std::string_view(text).substr(value, end - value)))
        text.replace(value, end - value, " " + *p.staff);
    return text;
}

// Looks only at the kind, not at the action; an unknown kind fails before anything is written.
Result<Revision> create_artifact(const WisdomServices& svc, const Proposal& p)
{
    if (p.kind == "rule")
        return create_rule(p);
    if (p.kind == "skill")
        return create_skill(svc, p);
    if (p.kind == "memory")
        return create_memory(svc, p);
    return fail(fmt::format("Unknown proposal kind: {}", p.kind));
}

// An action other than "update" or "delete", an empty one included, counts as a creation, which
// ignores the target.
Result<Revision> apply(const WisdomServices& svc, const Proposal& p)
{
    const bool update = p.action == "update";
    const bool remove = p.action == "delete";
    if (!update && !remove)
        return create_artifact(svc, p);
    if (!p.target)
        return fail(update ? "Update proposals need a target" : "Delete proposals need a target");
    if (p.kind == "rule")
        return change_rule(p, *p.target, remove);
    if (p.kind == "skill")
        return change_skill(svc, p, *p.target, remove);
    if (p.kind == "memory")
        return change_memory(svc, p, *p.target, remove);
    return fail(fmt::format("Unknown proposal kind: {}", p.kind));
}

// create_skill and change_skill reload only the catalogue they worked on; this covers a whole
// list, and an empty list does nothing.
void reload_skills(const std::vector<skills::SkillManager>& catalogues)
{
    for (const auto& catalogue : catalogues)
        catalogue.reload();
}

}  // namespace pelunox::wisdom::apply
