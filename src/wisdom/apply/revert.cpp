/*
 * Undoes one revision and returns a new revision describing the undo. Whether a previous text
 * exists decides the direction: without one the created thing is removed, with one that text or
 * the saved folder is put back. Both directions first turn the stored target path into a place and
 * refuse it if it lies outside the expected folder; memory entries have no such place and go
 * through the memory service. The new revision is built only after the change succeeded.
 */
#include "wisdom/apply/revert.hpp"

#include <system_error>

#include <fmt/format.h>

#include "memory/memory_service.hpp"
#include "stores/ids.hpp"
#include "wisdom/apply/places.hpp"
#include "wisdom/rules_hint.hpp"

namespace pelunox::wisdom::apply {

namespace {

// The skill a revision names, inside the skills folder of its company.
struct SkillPlace {
    // Kept with the folder so that the caller can reload the same manager after changing files.
    skills::SkillManager skills;
    std::string name;
    fs::path folder;
};

Result<SkillPlace> skill_place(const WisdomServices& svc, const Revision& r)
{
    const std::string name = skill_name_from_path(r);
    if (name.empty())
        return fail("The revision names no skill folder");
    TRY(check_plain_name(name));
    auto skills = svc.skills_for_company(company_of_proposal(svc, r.proposal_id));
    const fs::path folder = skills.dir() / name;
    // The folder is rebuilt from the company and the name, and the stored path must match it
    // completely. A path such as "/elsewhere/deploy/SKILL.md" is therefore refused even if the
    // company has a skill named "deploy".
    if (fs::path(*r.target_path).lexically_normal() != (folder / "SKILL.md").lexically_normal())
        return fail(fmt::format("{} is not a skill of this company's skills folder", *r.target_path));
    return SkillPlace{std::move(skills), name, folder};
}

Result<fs::path> rule_place(const Revision& r)
{
    if (!r.target_path)
        return fail("The revision names no file");
    fs::path path(*r.target_path);
    if (!directly_in(path, rules_dir()))
        return fail(fmt::format("{} is not in the rules folder", *r.target_path));
    return path;
}

// Puts a saved folder back where it was: renamed when the place is free,
// else its files copied over what is there now.
Result<void> restore_folder(const fs::path& saved, const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return move_folder(saved, folder);
    fs::copy(saved, folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return fail(ec.message());
    // The files are back in place by now, so a failure to clear the saved copy does not fail the
    // revert.
    fs::remove_all(saved, ec);
    return {};
}

Result<void> undo_creation(const WisdomServices& svc, const Revision& r)
{
    if (r.kind == "skill") {
        auto place = TRY(skill_place(svc, r));
        std::error_code ec;
        fs::remove_all(place.folder, ec);
        // Reloaded after the removal so that the manager reads the folder as it now is.
        place.skills.reload();
    } else if (r.kind == "memory") {
        (void)memory_svc_for_revision(svc, r.proposal_id).forget(r.target_path.value_or(""));
    } else if (r.target_path) {
        auto path = TRY(rule_place(r));
        std::error_code ec;
        fs::remove(path, ec);
    }
    return {};
}

Result<void> put_back(const WisdomServices& svc, const Revision& r)
{
    if (r.kind == "skill") {
        auto place = TRY(skill_place(svc, r));
        const fs::path saved = deleted_skill_folder(svc, r.id) / place.name;
        std::error_code ec;
        // Only a deletion has a saved folder, and it brings back every file of the skill.
        // Otherwise just SKILL.md is rewritten from the recorded text.
        if (r.action == "delete" && fs::is_directory(saved, ec)) {
            TRY(restore_folder(saved, place.folder));
            // Removes the folder named after the revision only if it is empty, as fs::remove does
            // not delete a folder with content.
            fs::remove(saved.parent_path(), ec);
        } else {
            // Reading before without a test relies on revert calling put_back only when it is set.
            TRY(write_skill_text(place.folder, "SKILL.md", *r.before));
        }
        place.skills.reload();
        place.skills.mark_installed(place.name);
    } else if (r.kind == "memory") {
        auto mem = memory_svc_for_revision(svc, r.proposal_id);
        if (!mem.update(r.target_path.value_or(""), r.before, std::nullopt, std::nullopt))
            return fail("Memory not found");
    } else {
        auto path = TRY(rule_place(r));
        TRY(write_file_text(path, *r.before));
    }
    return {};
}

}  // namespace

Result<Revision> revert(const WisdomServices& svc, const Revision& r)
{
    if (r.reverted)
        return fail("Revision already reverted");
    Revision out;
    // An empty text still counts as a previous text; only an unset one means the revision created
    // its target.
    if (!r.before) {
        TRY(undo_creation(svc, r));
        out.action = "delete";
    } else {
        TRY(put_back(svc, r));
        out.action = "restore";
    }
    out.id = stores::new_id();
    out.proposal_id = r.proposal_id;
    out.kind = r.kind;
    out.target_path = r.target_path;
    // For a change from "A" to "B" this records "A" as the resulting text. It stays unset when a
    // creation was undone.
    out.after = r.before;
    out.summary = fmt::format("Reverted revision {}", r.id);
    out.at = stores::now_iso();
    return out;
}

}  // namespace pelunox::wisdom::apply
