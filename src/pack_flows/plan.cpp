#include "pack_flows/plan.hpp"

#include <algorithm>

#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "pack_flows/names.hpp"
#include "pack_flows/staging.hpp"
#include "packs/archive.hpp"
#include "packs/manifest.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::pack_flows {

namespace {

// The pack's names that the include list (when given) keeps.
std::vector<std::string> included(std::vector<std::string> names, const std::optional<std::vector<std::string>>& only)
{
    if (only)
        std::erase_if(names, [&](const auto& n) { return std::find(only->begin(), only->end(), n) == only->end(); });
    return names;
}

// Names that may reach a store; the others are skipped with a warning.
std::vector<std::string> single_names_only(std::vector<std::string> names, std::string_view what,
                                           std::vector<std::string>& warnings)
{
    std::erase_if(names, [&](const std::string& n) {
        if (single_name(n))
            return false;
        warnings.push_back(std::string(what) + " '" + n + "' skipped: not a single name");
        return true;
    });
    return names;
}

std::string folder_name_for(const packs::PackWorkspace& w, const packs::PackInstallAnswers& answers)
{
    for (const auto& [key, value] : answers.placements.entries)
        if (key == w.key && !unicode_blank(value))
            return slug(value);
    if (!unicode_blank(w.path))
        return slug(w.path);
    return slug(w.key);
}

bool holds_entries(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

}  // namespace

PackAnswer not_staged() { return pack_failure(400, "archive_path must be a pack uploaded via /api/packs/inspect"); }

InstallResolution resolve_install(const PackHandle& app, const fs::path& staging, const packs::PackManifest& manifest,
                                  const packs::PackInstallAnswers& answers)
{
    InstallResolution out;
    ResolvedInstall plan;

    const std::string company_id(unicode_trim(answers.company_id));
    const std::string new_name(unicode_trim(answers.new_company_name));
    if (!company_id.empty()) {
        if (auto company = app.companies().lock()->get(company_id)) {
            plan.company_id = company->id;
            plan.company_name = company->name;
        } else {
            out.conflicts.push_back("company '" + company_id + "' no longer exists");
        }
    } else if (!new_name.empty()) {
        plan.company_name = new_name;
        plan.create_company = true;
    } else {
        out.conflicts.emplace_back("pick a company (or name a new one)");
    }

    const std::string pack_root(unicode_trim(answers.pack_root));
    if (pack_root.empty())
        out.conflicts.emplace_back("pick the folder the pack installs into (pack_root)");
    const fs::path pack_folder = fs::path(pack_root) / slug(manifest.id);

    const auto& include = answers.include;
    std::vector<std::string> keys;
    for (const auto& w : manifest.workspaces)
        keys.push_back(w.key);
    const std::vector<std::string> selected_keys = included(std::move(keys), include.workspaces);
    plan.staff = single_names_only(included(read_dir_names(staging / "staff"), include.staff), "staff", out.warnings);
    plan.groups =
        single_names_only(included(read_group_ids(staging / "groups"), include.groups), "group", out.warnings);
    const std::vector<packs::PackWorkflowPick> picks =
        include.workflows ? *include.workflows : read_workflow_picks(staging / "workflows");

    for (const auto& key : selected_keys) {
        const auto& w = *std::find_if(manifest.workspaces.begin(), manifest.workspaces.end(),
                                      [&](const auto& mw) { return mw.key == key; });
        const fs::path target = pack_folder / folder_name_for(w, answers);
        const std::string target_text = target.string();
        if (auto taken = app.workspaces().lock()->find_workspace_by_path(target_text)) {
            out.conflicts.push_back("folder '" + target_text + "' is already the workspace '" + taken->name +
                                    "' \u2014 pick another pack folder");
            continue;
        }
        if (holds_entries(target)) {
            out.conflicts.push_back("folder '" + target_text +
                                    "' already exists and is not empty \u2014 pick another pack folder");
            continue;
        }
        // Two workspaces in one folder would mix their files.
        auto same = std::find_if(plan.workspaces.begin(), plan.workspaces.end(),
                                 [&](const auto& planned) { return planned.second == target; });
        if (same != plan.workspaces.end()) {
            out.conflicts.push_back("folder '" + target_text + "' is planned for both workspace '" +
                                    same->first.key + "' and '" + key + "' \u2014 give them different placements");
            continue;
        }
        plan.workspaces.emplace_back(w, target);
    }

    for (const auto& name : plan.staff)
        if (app.staff().lock()->get(name))
            out.conflicts.push_back("staff '" + name +
                                    "' already exists \u2014 remove it first or skip it in the wizard");
    for (const auto& id : plan.groups)
        if (app.groups().lock()->get(id))
            out.conflicts.push_back("group '" + id + "' already exists \u2014 remove it first or skip it in the wizard");

    for (const auto& pick : picks) {
        if (std::find(selected_keys.begin(), selected_keys.end(), pick.workspace) != selected_keys.end())
            plan.workflows.push_back(pick);
        else
            out.warnings.push_back("workflow '" + pick.id + "' needs workspace '" + pick.workspace +
                                   "' which is not installed \u2014 skipped");
    }

    if (out.conflicts.empty())
        out.resolved = std::move(plan);
    return out;
}

PackAnswer pack_plan(const PackHandle& app, const PackInstallBody& body)
{
    auto archive = staged_archive(app.data_dir, body.archive_path);
    if (!archive)
        return not_staged();
    WorkFolder work(app.data_dir, "plan-");
    auto bytes = read_archive(*archive);
    if (!bytes)
        return pack_failure(400, bytes.error().message());
    auto unpacked = packs::extract_pack_bytes(*bytes, work.path(), app.unpack_limits);
    auto manifest = packs::parse_manifest(work.path());
    if (!unpacked)
        return pack_failure(400, unpacked.error().message());
    if (!manifest)
        return pack_failure(400, manifest.error().message());

    Json satisfied = requirement_map(app, "default", manifest->requirements);
    InstallResolution resolution = resolve_install(app, work.path(), *manifest, body.answers);
    Json planned = Json::array();
    if (resolution.resolved)
        for (const auto& [w, target] : resolution.resolved->workspaces)
            planned.push_back(Json{{"key", w.key}, {"name", w.name}, {"path", target.string()}});
    Json out = Json::object();
    out["ok"] = resolution.conflicts.empty();
    out["conflicts"] = resolution.conflicts;
    out["warnings"] = resolution.warnings;
    out["satisfied"] = std::move(satisfied);
    out["planned_workspaces"] = std::move(planned);
    return {200, std::move(out)};
}

}  // namespace pelunox::pack_flows
