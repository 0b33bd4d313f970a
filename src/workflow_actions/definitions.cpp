/*
 * Carries out the workflow definition requests of a company. The two listings take the workspaces
 * from listed_workspaces, keep one published version per workflow id and build the JSON through
 * df_list_entry. The writing actions begin with df_admit and stop at its first refusal. Publishing
 * needs the running engine and ends with an event; the other actions take a store from
 * workflow_store, which also works without an engine.
 */
#include "workflow_actions/definitions.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "events/bus.hpp"
#include "workflow_actions/company_scope.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_actions {

namespace {

// The names check, then the company check: what every writing action does
// first.
Result<void> df_admit(const ActionHandle& app, const std::string& workspace, const std::string& company,
                      const std::string& id)
{
    if (!workflows::is_single_name(workspace))
        return refuse_name("workspace id", workspace);
    if (!workflows::is_single_name(id))
        return refuse_name("workflow id", id);
    return company_guard(app, workspace, company);
}

// A write of the workflow's file that failed (a full disk): the answer
// gives the system's reason without the file's path, which the log keeps.
tl::unexpected<Error> df_not_stored(const Error& error)
{
    // Logged before the text is cut, since the answer loses everything up to the last separator.
    log::linef("workflows", "{}", error.to_string());
    const std::string& text = error.message();
    // Keeps what follows the last ": ", so "write /data/a.json: No space left on device" becomes
    // "No space left on device". A message without that separator is used whole.
    auto cut = text.rfind(": ");
    std::string reason = cut == std::string::npos ? text : text.substr(cut + 2);
    return fail(ErrorKind::Failed, "the workflow could not be stored: " + reason);
}

// Builds one list entry from a published version and looks up the draft in the same workspace, so
// each entry costs a draft lookup.
Json df_list_entry(const workflows::WorkflowStore& store, const std::string& workspace,
                   const models::PublishedWorkflow& published)
{
    Json doc = published.doc.to_json();
    std::optional<models::Workflow> draft = store.get_draft(workspace, published.doc.id);
    Json entry = Json::object();
    entry["workflow"] = doc;
    entry["published_version"] = published.version;
    entry["disabled"] = published.doc.disabled;
    // Compares the JSON forms, so a draft equal to the published document counts as unchanged, and
    // so does a missing draft.
    entry["draft_changed"] = draft.has_value() && draft->to_json() != doc;
    entry["workspace"] = workspace;
    return entry;
}

}  // namespace

Json list_published(const ActionHandle& app, const std::string& company)
{
    std::set<std::string> workspaces = listed_workspaces(app, company);
    std::vector<std::pair<std::string, Json>> entries;
    if (!workspaces.empty()) {
        workflows::WorkflowStore store = workflow_store(app);
        std::set<std::string> taken;
        for (const auto& [workspace, published] : store.all_published()) {
            // The workspace test must come first: the insert then runs only for listed workspaces.
            // Otherwise a workflow "a" in an unlisted workspace would take the id and hide the "a"
            // of a listed one.
            if (!workspaces.contains(workspace) || !taken.insert(published.doc.id).second)
                continue;
            entries.emplace_back(published.doc.id, df_list_entry(store, workspace, published));
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto& [id, entry] : entries)
        list.push_back(std::move(entry));
    return list;
}

// Selects, sorts and counts all the matching versions first, and builds JSON only for the entries
// of the page. The selection and order have to match list_published, or pages and whole list would
// disagree.
PublishedPage list_published_page(const ActionHandle& app, const std::string& company, size_t limit,
                                  const std::optional<std::string>& after)
{
    PublishedPage page;
    std::set<std::string> workspaces = listed_workspaces(app, company);
    if (workspaces.empty())
        return page;
    workflows::WorkflowStore store = workflow_store(app);
    // The versions as the cache keeps them, each id once (the first one
    // met, as the whole list takes it), in the list's order.
    std::vector<std::pair<std::string, workflows::PublishedPtr>> all;
    std::set<std::string> taken;
    // The id is claimed before the pair is moved out; only the workspace name and the pointer
    // move, not the document.
    for (auto& [workspace, published] : store.all_published_shared())
        if (workspaces.contains(workspace) && taken.insert(published->doc.id).second)
            all.emplace_back(std::move(workspace), std::move(published));
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.second->doc.id < b.second->doc.id; });
    page.total = all.size();
    auto it = all.begin();
    // The search relies on the sort above using the same id order. With ids a, c and e, both "c"
    // and "d" continue at e, so a cursor still works after its workflow has gone.
    if (after)
        it = std::upper_bound(all.begin(), all.end(), *after,
                              [](const std::string& id, const auto& e) { return id < e.second->doc.id; });
    for (; it != all.end() && page.entries.size() < limit; ++it)
        page.entries.push_back(df_list_entry(store, it->first, *it->second));
    // With ids a, b and c and a limit of 2, the loop stops at c and next becomes "b". A limit of 0
    // yields no entries, and the emptiness test then keeps std::prev from stepping before the
    // first element; only total is filled in.
    if (it != all.end() && !page.entries.empty())
        page.next = std::prev(it)->second->doc.id;
    return page;
}

std::optional<Json> read_workflow(const ActionHandle& app, const std::string& workspace, const std::string& id)
{
    if (!single_names(workspace, id))
        return std::nullopt;
    workflows::WorkflowStore store = workflow_store(app);
    // The draft comes first, so unpublished edits are what the reader sees; "published" is null
    // when the workflow has not been published yet.
    if (std::optional<models::Workflow> draft = store.get_draft(workspace, id)) {
        std::optional<models::PublishedWorkflow> published = store.get_published(workspace, id);
        Json out = Json::object();
        out["workflow"] = draft->to_json();
        out["published"] = published ? published->to_json() : Json(nullptr);
        return out;
    }
    // Also reached when this workspace has a published version but no draft. The match may come
    // from another workspace, which is why the answer names the owner.
    for (const auto& [owner, published] : store.all_published()) {
        if (published.doc.id != id)
            continue;
        Json out = Json::object();
        out["workflow"] = published.doc.to_json();
        out["published"] = published.to_json();
        out["workspace"] = owner;
        return out;
    }
    return std::nullopt;
}

Result<models::Workflow> save_workflow(const ActionHandle& app, const std::string& workspace,
                                       const std::string& company, models::Workflow workflow)
{
    // The id inside the workflow is the one checked, because the draft is saved under it.
    if (auto admitted = df_admit(app, workspace, company, workflow.id); !admitted)
        return tl::unexpected(std::move(admitted.error()));
    if (workflow.id.starts_with("sys-"))
        return fail(ErrorKind::Invalid, "workflow ids beginning with \"sys-\" are kept for system workflows");
    // The names are checked (df_admit): what fails now is the disk, as for
    // any other write.
    if (auto saved = workflow_store(app).save_draft(workspace, workflow); !saved)
        return df_not_stored(saved.error());
    return workflow;
}

Result<void> delete_workflow(const ActionHandle& app, const std::string& workspace, const std::string& company,
                             const std::string& id)
{
    if (auto admitted = df_admit(app, workspace, company, id); !admitted)
        return admitted;
    workflows::WorkflowStore store = workflow_store(app);
    auto first = store.delete_draft(workspace, id);
    if (first)
        return {};
    std::optional<std::string> owner = store.find_owner_workspace(id);
    // When the owner is this same workspace, a second attempt would only repeat the one that
    // failed, so the first error is returned.
    if (!owner || *owner == workspace)
        return fail(ErrorKind::Invalid, first.error().message());
    if (auto second = store.delete_draft(*owner, id); !second)
        return fail(ErrorKind::Invalid, second.error().message());
    return {};
}

Result<std::string> publish_workflow(const ActionHandle& app, const std::string& workspace, const std::string& company,
                                     const std::string& id)
{
    if (auto admitted = df_admit(app, workspace, company, id); !admitted)
        return tl::unexpected(std::move(admitted.error()));
    // There is no fallback store here as in the other actions: without a running engine publishing
    // fails before the draft is read.
    Result<EnginePtr> engine = running_engine(app);
    if (!engine)
        return tl::unexpected(std::move(engine.error()));
    std::optional<models::Workflow> draft = (*engine)->store().get_draft(workspace, id);
    if (!draft)
        return fail(ErrorKind::NotFound, "draft not found");
    // The engine reports through this flag whether a failure came from storing. Such a failure
    // goes through df_not_stored, which strips the path and answers Failed; any other refusal
    // keeps the engine's message and answers Invalid.
    bool not_stored = false;
    auto version = (*engine)->publish(workspace, *draft, &not_stored);
    if (!version && not_stored)
        return df_not_stored(version.error());
    if (!version)
        return fail(ErrorKind::Invalid, version.error().message());
    // Announced only after publishing has succeeded. The payload copies the version, which is
    // moved out only in the return below.
    Json payload = Json::object();
    payload["workspace"] = workspace;
    payload["workflow"] = id;
    payload["version"] = *version;
    events::emit_global(app.events, "workflow.published", std::move(payload));
    return std::move(*version);
}

Result<bool> set_workflow_disabled(const ActionHandle& app, const std::string& workspace, const std::string& company,
                                   const std::string& id, bool disabled)
{
    if (auto admitted = df_admit(app, workspace, company, id); !admitted)
        return tl::unexpected(std::move(admitted.error()));
    // On success the caller gets back the requested flag, not a value read from the store.
    if (auto set = workflow_store(app).set_disabled(workspace, id, disabled); !set)
        return fail(ErrorKind::Invalid, set.error().message());
    return disabled;
}

}  // namespace pelunox::workflow_actions
