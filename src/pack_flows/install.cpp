#include "pack_flows/install.hpp"

#include <algorithm>

#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "models/workflow.hpp"
#include "pack_flows/names.hpp"
#include "pack_flows/plan.hpp"
#include "pack_flows/secretary_calls.hpp"
#include "pack_flows/staging.hpp"
#include "packs/archive.hpp"
#include "packs/manifest.hpp"
#include "packs/registry.hpp"
#include "packs/requirements.hpp"
#include "staff/staff_store.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_actions/engine_access.hpp"

namespace pelunox::pack_flows {

namespace {

constexpr std::string_view kSecretary = "secretary";

// The file's text; empty when it cannot be read.
std::string text_or_empty(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    return text && *text ? std::move(**text) : std::string();
}

std::string text_member(const Json& doc, const char* key, std::string fallback = {})
{
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

std::vector<std::string> text_elements(const Json& doc, const char* key)
{
    std::vector<std::string> out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array())
        return out;
    for (const auto& v : *it)
        if (v.is_string())
            out.push_back(v.get<std::string>());
    return out;
}

// A pack document read as JSON with its workspace references replaced.
Result<Json> pack_document(const std::string& text, const WorkspaceIds& workspaces)
{
    auto doc = TRY(parse_json(text));
    packs::rewrite_workspace_refs(doc, workspaces);
    return doc;
}

Json workspace_entry(const std::string& key, const stores::Workspace& w)
{
    Json out = Json::object();
    out["key"] = key;
    out["id"] = w.id;
    out["name"] = w.name;
    out["path"] = w.path;
    return out;
}

void install_groups(const PackHandle& app, const fs::path& staging, const std::vector<std::string>& ids,
                    const std::string& company_id, const WorkspaceIds& workspaces, packs::PackInstallResult& result)
{
    const bool secretary_joins = app.secretary_joins_groups(company_id);
    for (const auto& id : ids) {
        auto doc = pack_document(text_or_empty(staging / "groups" / (id + ".json")), workspaces);
        Result<groups::Group> group = doc ? groups::Group::from_json(*doc) : Result<groups::Group>(fail(doc.error()));
        if (!group) {
            result.warnings.push_back("group '" + id + "' invalid: " + group.error().message());
            continue;
        }
        const std::string now = stores::now_iso();
        group->id = id;
        group->company_id = company_id;
        group->created_at = now;
        group->updated_at = now;
        group->enabled = true;
        if (secretary_joins &&
            std::find(group->members.begin(), group->members.end(), kSecretary) == group->members.end()) {
            group->members.emplace_back(kSecretary);
            group->member_priorities.try_emplace(std::string(kSecretary), 0);
        }
        if (auto saved = app.groups().lock()->save(*group); !saved)
            result.warnings.push_back("group '" + id + "' not saved: " + saved.error().message());
        else
            result.groups.push_back(id);
    }
}

void install_workflows(const PackHandle& app, const fs::path& staging,
                       const std::vector<packs::PackWorkflowPick>& picks, const WorkspaceIds& workspaces,
                       packs::PackInstallResult& result)
{
    const workflows::WorkflowStore store = workflow_actions::workflow_store(app);
    for (const auto& pick : picks) {
        // A key or id that is not a single name names no file of the pack.
        std::optional<std::string> text;
        if (single_name(pick.workspace) && single_name(pick.id)) {
            auto read = stores::read_text_file(staging / "workflows" / pick.workspace / (pick.id + ".json"));
            if (read && *read)
                text = std::move(**read);
        }
        if (!text) {
            result.warnings.push_back("workflow '" + pick.id + "' file missing \u2014 skipped");
            continue;
        }
        auto doc = pack_document(*text, workspaces);
        auto wf = doc ? models::Workflow::from_json(*doc) : Result<models::Workflow>(fail(doc.error()));
        if (!wf) {
            result.warnings.push_back("workflow '" + pick.id + "' invalid: " + wf.error().message());
            continue;
        }
        // The store names the workflow's files after its own id.
        if (!single_name(wf->id)) {
            result.warnings.push_back("workflow '" + wf->id + "' skipped: its id is not a single name");
            continue;
        }
        const std::string& workspace = workspaces.at(pick.workspace);
        bool published = false;
        if (auto saved = store.save_draft(workspace, *wf); !saved) {
            result.warnings.push_back("workflow '" + wf->id + "' draft failed: " + saved.error().message());
        } else {
            auto engine = workflow_actions::running_engine(app);
            Result<std::string> version =
                engine ? (*engine)->publish(workspace, *wf) : Result<std::string>(fail(engine.error()));
            if (version)
                published = true;
            else
                result.warnings.push_back("workflow '" + wf->id +
                                          "' saved as draft (not published yet): " + version.error().message());
        }
        Json entry = Json::object();
        entry["id"] = wf->id;
        entry["workspace"] = workspace;
        entry["published"] = published;
        result.workflows.push_back(std::move(entry));
    }
}

// "# Pack settings (<id>)", a blank line, "- key: value" per setting.
void write_settings_file(const packs::PackManifest& manifest, const packs::PackInstallAnswers& answers,
                         const packs::PackInstallResult& result)
{
    if (answers.settings.entries.empty() || result.workspaces.empty())
        return;
    const auto path = result.workspaces.front().find("path");
    if (path == result.workspaces.front().end() || !path->is_string())
        return;
    std::string text = "# Pack settings (" + manifest.id + ")\n\n";
    for (const auto& [key, value] : answers.settings.entries)
        text += "- " + key + ": " + (value.is_string() ? value.get<std::string>() : to_compact_json(value)) + "\n";
    (void)stores::atomic_write_text(fs::path(path->get<std::string>()) / "index.md", text);  // best effort
}

}  // namespace

void copy_tree(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        // The entry itself, not what a link points at: nothing outside the
        // unpacked pack may land in a workspace.
        const auto kind = it->symlink_status(kind_ec).type();
        if (kind_ec)
            continue;
        const fs::path to = target / it->path().filename();
        if (kind == fs::file_type::directory) {
            std::error_code mk_ec;
            fs::create_directories(to, mk_ec);
            if (!mk_ec && !fs::is_symlink(to, mk_ec))
                copy_tree(it->path(), to);
        } else if (kind == fs::file_type::regular) {
            std::error_code copy_ec;
            if (fs::is_symlink(to, copy_ec))
                continue;
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, copy_ec);
        }
    }
}

Result<void> install_staff(const PackHandle& app, const fs::path& folder, const std::string& company_id,
                           const WorkspaceIds& workspaces, std::vector<std::string>& warnings)
{
    const std::string name = folder.filename().string();
    if (name.empty() || !utf8_valid(name) || !single_name(name))
        return fail(Error("unnamed staff folder"));
    auto text = stores::read_text_file(folder / "staff.json");
    if (!text)
        return fail(Error("cannot read staff.json: " + text.error().message()));
    if (!*text)
        return fail(Error("cannot read staff.json: No such file or directory"));
    auto doc = parse_json(**text);
    if (!doc)
        return fail(Error("invalid staff.json: " + doc.error().message()));
    const Json& record = *doc;

    staff::StaffWriteRequest request;
    request.name = name;
    request.title = text_member(record, "title", name);
    request.company = company_id;
    request.model = text_member(record, "model");
    request.skills = text_elements(record, "skills");
    auto enabled = record.find("enabled");
    request.enabled = enabled != record.end() && enabled->is_boolean() ? enabled->get<bool>() : true;
    request.guard_scope = text_elements(record, "guard_scope");
    request.confirm_on = text_elements(record, "confirm_on");
    request.persona = text_or_empty(folder / "persona.md");
    request.brief = text_or_empty(folder / "brief.md");
    request.assignments.emplace();
    if (auto list = record.find("assignments"); list != record.end() && list->is_array()) {
        for (const auto& a : *list) {
            std::string key = a.is_object() ? text_member(a, "workspace") : std::string();
            if (key.starts_with(packs::kWorkspaceRefPrefix))
                key.erase(0, packs::kWorkspaceRefPrefix.size());
            auto mapped = workspaces.find(key);
            if (mapped == workspaces.end()) {
                warnings.push_back("staff '" + name + "': assignment for unknown workspace '" + key + "' dropped");
                continue;
            }
            request.assignments->push_back(
                {mapped->second, text_member(a, "task"), text_elements(a, "channels"), true});
        }
    }

    auto member = app.staff().lock()->create(request);
    if (!member)
        return fail(Error(member.error().message()));
    if (!unicode_blank(request.persona))
        if (auto written = stores::atomic_write_text(member->persona_path(), request.persona); !written)
            return fail(Error("cannot write persona.md: " + written.error().message()));
    return {};
}

Result<packs::PackInstallResult> install_from_staging(const PackHandle& app, const fs::path& staging,
                                                      const packs::PackManifest& manifest,
                                                      const packs::PackInstallAnswers& answers)
{
    InstallResolution resolution = resolve_install(app, staging, manifest, answers);
    if (!resolution.resolved) {
        std::string joined;
        for (const auto& c : resolution.conflicts)
            joined += (joined.empty() ? "" : "; ") + c;
        return fail(ErrorKind::Conflict, std::move(joined));
    }
    const ResolvedInstall& plan = *resolution.resolved;
    packs::PackInstallResult result;
    result.warnings = std::move(resolution.warnings);

    if (plan.create_company) {
        auto company = app.companies().lock()->create(plan.company_name);
        if (!company)
            return fail(ErrorKind::Invalid, company.error().message());
        result.company_id = company->id;
        result.company_name = company->name;
        result.company_created = true;
    } else {
        result.company_id = *plan.company_id;
        result.company_name = plan.company_name;
    }

    WorkspaceIds workspace_ids;
    for (const auto& [w, target] : plan.workspaces) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec)
            return fail("cannot create " + target.string() + ": " + ec.message());
        auto made = app.workspaces().lock()->create_workspace_for(w.name, target.string(), result.company_id);
        if (!made)
            return fail("cannot create workspace '" + w.name + "': " + made.error().message());
        const fs::path files = staging / "files" / w.key;
        if (single_name(w.key) && fs::is_directory(files, ec))
            copy_tree(files, target);
        workspace_ids[w.key] = made->id;
        result.workspaces.push_back(workspace_entry(w.key, *made));
    }

    for (const auto& name : plan.staff) {
        if (auto made = install_staff(app, staging / "staff" / name, result.company_id, workspace_ids, result.warnings))
            result.staff.push_back(name);
        else
            result.warnings.push_back("staff '" + name + "' skipped: " + made.error().message());
    }
    install_groups(app, staging, plan.groups, result.company_id, workspace_ids, result);
    install_workflows(app, staging, plan.workflows, workspace_ids, result);
    app.refresh_secretary_assignments();

    const auto skills = app.skills_for_company(result.company_id);
    for (const auto& r : manifest.requirements) {
        const auto& done = answers.requirements_done;
        if (std::find(done.begin(), done.end(), r.id) == done.end() &&
            !packs::requirement_satisfied(app.data_dir, skills, r))
            result.remaining.push_back(r);
    }
    write_settings_file(manifest, answers, result);

    result.instance_id = stores::new_id();
    packs::PackInstallRecord record;
    record.pack = manifest.id;
    record.name = manifest.name;
    record.version = manifest.version;
    record.company_id = result.company_id;
    record.installed_at = stores::now_iso();
    record.workspaces = result.workspaces;
    record.staff = result.staff;
    record.groups = result.groups;
    record.workflows = result.workflows;
    record.requirements_done = answers.requirements_done;
    record.settings = answers.settings;
    (void)packs::add_install_record(app.data_dir, result.instance_id, std::move(record));  // no outcome is used
    return result;
}

PackAnswer pack_install(const PackHandle& app, const PackInstallBody& body)
{
    auto archive = staged_archive(app.data_dir, body.archive_path);
    if (!archive)
        return not_staged();
    auto bytes = read_archive(*archive);
    if (!bytes)
        return pack_failure(400, "cannot read archive: " + bytes.error().message());
    std::optional<Result<packs::PackInstallResult>> installed;
    {
        WorkFolder work(app.data_dir, "install-");
        if (auto unpacked = packs::extract_pack_bytes(*bytes, work.path(), app.unpack_limits); !unpacked)
            return pack_failure(400, "extract failed: " + unpacked.error().message());
        auto manifest = packs::parse_manifest(work.path());
        if (!manifest)
            return pack_failure(400, manifest.error().message());
        installed = install_from_staging(app, work.path(), *manifest, body.answers);
    }
    std::error_code ec;
    fs::remove(*archive, ec);  // the wizard stages the pack again to retry
    if (!*installed)
        return pack_failure(installed->error());
    return {200, installed->value().to_json()};
}

}  // namespace pelunox::pack_flows
