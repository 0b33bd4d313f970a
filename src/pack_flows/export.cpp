/*
 * Builds a pack archive from the parts of one company that the request picks. The picks are first
 * reduced to plain single names, then matched against what the company's stores list, and the
 * surviving workspace ids decide which groups, assignments, workflows and files go along. The
 * manifest is completed before the builder receives it, and the builder then collects the records
 * and files until finish consumes it. Names and files left out on the way are gathered as warnings
 * beside the archive.
 */
#include "pack_flows/export.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "companies/company_store.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "pack_flows/names.hpp"
#include "packs/builder.hpp"
#include "packs/manifest.hpp"
#include "packs/requirements.hpp"
#include "staff/staff_store.hpp"
#include "stores/files.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_actions/engine_access.hpp"

namespace pelunox::pack_flows {

namespace {

// One row ties a connector found in the workspaces to the channel the installing user has to set
// up. Several rows may share an id, which marks them as the same need.
struct ChannelNeed {
    std::string_view connector, id, title, description;
};

constexpr std::string_view kBaleDescription =
    "Log the Secretary into Bale once (Secretary \u2192 Web apps) \u2014 used to publish posts.";
constexpr std::array<ChannelNeed, 4> kChannelNeeds = {{
    {"pelunox-email", "email-account", "Email account",
     "Connect an email account (Settings \u2192 Email) \u2014 used for the newsletter and outreach steps."},
    {"pelunox-mobile", "manager-app", "Manager mobile app",
     "Pair the manager's phone for approvals and notifications."},
    {"pelunox-whatsapp", "webapp-bale", "Bale (web)", kBaleDescription},
    {"secretary-webapp", "webapp-bale", "Bale (web)", kBaleDescription},
}};

constexpr std::string_view kNoFilesWarning = "no workspace files were packed (workspaces have no files yet)";

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The ids of one kind that may reach a store; the others become warnings.
std::vector<std::string> single_names_of(const std::vector<std::string>& ids, std::string_view what,
                                         std::vector<std::string>& warnings)
{
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (single_name(id))
            out.push_back(id);
        else
            warnings.push_back(std::string(what) + " '" + id + "' skipped: not a single name");
    }
    return out;
}

// Channels come first, in the order the connectors are reported, then skills in the order the
// members first name them.
std::vector<packs::PackRequirement> requirements_for(const fs::path& data_dir,
                                                     const std::vector<std::string>& workspace_ids,
                                                     const std::vector<staff::Staff>& members)
{
    std::vector<packs::PackRequirement> out;
    // Keeps a shared need from being listed twice: with both pelunox-whatsapp and secretary-webapp
    // in use, the second finds "webapp-bale" already there and adds nothing.
    auto has_id = [&](std::string_view id) {
        return std::any_of(out.begin(), out.end(), [&](const auto& r) { return r.id == id; });
    };
    for (const auto& connector : packs::connectors_for_workspaces(data_dir, workspace_ids)) {
        for (const auto& need : kChannelNeeds) {
            if (need.connector != connector || has_id(need.id))
                continue;
            out.push_back({"channel", std::string(need.id), std::string(need.title), std::string(need.description),
                           false});
        }
    }
    std::set<std::string> skills;
    for (const auto& member : members)
        for (const auto& skill : member.skills)
            if (skills.insert(skill).second)
                out.push_back({"skill", skill, "Skill: " + skill, "Installs automatically from the store during setup.",
                               false});
    return out;
}

// Writes chosen members of the staff record rather than the whole of it, with workspaces as pack
// references instead of local ids.
Json member_record(const staff::Staff& member, const std::vector<std::string>& workspace_ids)
{
    Json assignments = Json::array();
    for (const auto& a : member.assignments) {
        // An assignment to a workspace outside the pack is dropped, since its reference would have
        // nothing to point to.
        if (!listed(workspace_ids, a.workspace))
            continue;
        Json entry = Json::object();
        entry["workspace"] = packs::workspace_ref(a.workspace);
        entry["task"] = a.task;
        entry["channels"] = a.channels;
        assignments.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["name"] = member.name;
    out["title"] = member.title;
    out["model"] = member.model;
    out["skills"] = member.skills;
    out["enabled"] = member.enabled;
    out["guard_scope"] = member.guard.scope;
    out["confirm_on"] = member.guard.confirm_on;
    out["assignments"] = std::move(assignments);
    return out;
}

// The file's text when it reads as UTF-8.
std::optional<std::string> text_file(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    // Three cases end the same way: the read failed, it gave no text, or the bytes are not valid
    // UTF-8. The caller then packs the member without that file.
    if (!text || !*text || !utf8_valid(**text))
        return std::nullopt;
    return std::move(**text);
}

std::string company_name_of(const PackHandle& app, const std::string& company_id)
{
    auto company = app.companies().lock()->get(company_id);
    return company ? company->name : company_id;
}

// The draft, else the first published version with that id; none for a
// system workflow.
std::optional<models::Workflow> exported_workflow(const workflows::WorkflowStore& store, const std::string& workspace,
                                                  const std::string& id)
{
    std::optional<models::Workflow> found = store.get_draft(workspace, id);
    if (!found) {
        // Reached only without a draft. Files come in directory order, which is not fixed, so the
        // id should be unique among them for a predictable pick.
        for (auto& wf : published_workflows(store, workspace))
            if (wf.id == id) {
                found = std::move(wf);
                break;
            }
    }
    // Tested after both lookups, so it covers drafts and published versions alike. A system draft
    // ends the search; no published version is tried in its place.
    if (found && found->meta.system)
        return std::nullopt;
    return found;
}

}  // namespace

// Reads the .json files of the published directory and returns the documents without their version
// wrapper. A file that cannot be read or parsed is skipped, so one bad file does not hide the
// others.
std::vector<models::Workflow> published_workflows(const workflows::WorkflowStore& store, const std::string& workspace)
{
    std::vector<models::Workflow> out;
    std::error_code ec;
    // With the error code, a missing directory gives an empty list instead of an exception, and an
    // error while advancing ends the loop with what was read so far.
    for (fs::directory_iterator it(store.published_dir(workspace), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        auto text = stores::read_text_file(it->path());
        if (!text || !*text)
            continue;
        if (auto published = models::PublishedWorkflow::parse(**text))
            out.push_back(std::move(published->doc));
    }
    return out;
}

// Fails when the company is unknown or the archive cannot be built; picks that cannot be used do
// not fail the export.
Result<ExportedPack> export_pack(const PackHandle& app, const PackExportBody& body)
{
    std::vector<std::string> warnings;
    // The id is resolved first and the result used from here on, while the error message repeats
    // the id as the caller gave it.
    const std::string company_id = app.companies().lock()->resolve(body.company_id);
    if (!app.companies().lock()->get(company_id))
        return fail(ErrorKind::NotFound, "company '" + body.company_id + "' not found");

    const auto staff_names = single_names_of(body.staff, "staff", warnings);
    const auto workspace_picks = single_names_of(body.workspaces, "workspace", warnings);
    const auto group_picks = single_names_of(body.groups, "group", warnings);
    // A workflow pick has two names, and both must pass, since each becomes part of a path in the
    // archive.
    std::vector<PackWorkflowRef> workflow_picks;
    for (const auto& ref : body.workflows) {
        if (single_name(ref.workspace) && single_name(ref.id))
            workflow_picks.push_back(ref);
        else
            warnings.push_back("workflow '" + ref.id + "' of workspace '" + ref.workspace +
                               "' skipped: not a single name");
    }

    // Starts from the company's own list and strikes what was not picked, so a name belonging to
    // another company cannot get in. Workspaces and groups below follow the same pattern.
    std::vector<staff::Staff> members = app.staff().lock()->list_for(company_id);
    std::erase_if(members, [&](const auto& m) { return !listed(staff_names, m.name); });
    std::vector<stores::Workspace> workspaces = app.workspaces().lock()->list_workspaces_for(company_id);
    std::erase_if(workspaces, [&](const auto& w) { return !listed(workspace_picks, w.id); });
    // From here on this list, not the request, says which workspaces are in the pack.
    std::vector<std::string> workspace_ids;
    for (const auto& w : workspaces)
        workspace_ids.push_back(w.id);
    std::vector<groups::Group> groups = app.groups().lock()->list_for(company_id);
    // A picked group stays if it has no workspace or its workspace is exported too: a group tied
    // to "ws2" is dropped when only "ws1" goes along.
    std::erase_if(groups, [&](const auto& g) {
        return !listed(group_picks, g.id) || !(g.workspace.empty() || listed(workspace_ids, g.workspace));
    });

    packs::PackManifest manifest;
    manifest.format = 1;
    const std::string company_name = company_name_of(app, company_id);
    const std::string_view trimmed = unicode_trim(body.name);
    // A name of blanks counts as none, so for a company called "North" the pack becomes "North
    // pack". The id is derived from this final name.
    manifest.name = trimmed.empty() ? company_name + " pack" : std::string(trimmed);
    manifest.id = slug(manifest.name);
    manifest.description = body.description;
    manifest.version = "1.0.0";
    manifest.company_name = company_name;
    for (const auto& w : workspaces)
        manifest.workspaces.push_back({w.id, w.name, slug(w.name)});
    for (const auto& m : members)
        manifest.staff.push_back(m.name);
    manifest.requirements = requirements_for(app.data_dir, workspace_ids, members);

    packs::PackBuilder builder(manifest);
    for (const auto& m : members) {
        const std::string base = "staff/" + m.name + "/";
        builder.add_text(base + "staff.json", to_pretty_json(member_record(m, workspace_ids)));
        if (auto persona = text_file(m.persona_path()))
            builder.add_file(base + "persona.md", std::move(*persona));
        if (auto brief = text_file(m.brief_path()))
            builder.add_file(base + "brief.md", std::move(*brief));
    }
    for (const auto& g : groups)
        builder.add_text("groups/" + g.id + ".json", to_pretty_json(g.to_json()));

    const workflows::WorkflowStore store = workflow_actions::workflow_store(app);
    for (const auto& w : workspaces) {
        for (const auto& ref : workflow_picks) {
            // A pick is packed under its own workspace only; one whose workspace is not exported
            // matches no round of the outer loop.
            if (ref.workspace != w.id)
                continue;
            auto wf = exported_workflow(store, w.id, ref.id);
            if (!wf)
                continue;
            // The file name carries the workflow's own id, which the
            // installer reads back as a file name.
            if (!single_name(wf->id)) {
                warnings.push_back("workflow '" + wf->id + "' skipped: its id is not a single name");
                continue;
            }
            builder.add_text("workflows/" + w.id + "/" + wf->id + ".json", to_pretty_json(wf->to_json()));
        }
    }

    // Set before the workspace files are collected, so that the user's choices are known when
    // those files are examined.
    builder.include_anyway(body.include_files);
    std::size_t packed = 0;
    for (const auto& w : workspaces) {
        std::error_code ec;
        // A workspace whose directory is missing or cannot be checked adds no files and does not
        // stop the export.
        if (fs::is_directory(w.path, ec))
            packed += packs::collect_workspace_files(w.path, w.id, builder);
    }
    std::vector<std::string> withheld;
    std::vector<std::string> includable;
    // The two lists run in parallel, one finding per path. An empty finding means credentials, and
    // that path is not offered for inclusion; any other finding also puts the path in includable,
    // from which the user may choose it in include_files.
    for (size_t i = 0; i < builder.withheld().size(); ++i) {
        const std::string& path = builder.withheld()[i];
        const std::string& found = builder.withheld_found()[i];
        if (found.empty()) {
            withheld.push_back(path + " left out: it holds credentials");
        } else {
            withheld.push_back(path + " left out: it holds what looks like " + found);
            includable.push_back(path);
        }
    }

    // This uses up the builder, so the withheld lists had to be read before it.
    auto built = std::move(builder).finish();
    if (!built)
        return fail("cannot build the archive: " + built.error().message());
    ExportedPack out{std::move(built->archive), manifest.id, std::move(built->skipped), std::move(includable)};
    out.warnings.insert(out.warnings.end(), withheld.begin(), withheld.end());
    out.warnings.insert(out.warnings.end(), warnings.begin(), warnings.end());
    // Said only when workspaces were exported; a pack of staff or groups alone has no files to
    // expect.
    if (!workspaces.empty() && packed == 0)
        out.warnings.emplace_back(kNoFilesWarning);
    return out;
}

}  // namespace pelunox::pack_flows
