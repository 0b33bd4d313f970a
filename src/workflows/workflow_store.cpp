/*
 * Keeps each workspace's workflows as JSON files, with drafts in the workspace folder and
 * published copies in a subfolder, both named by workflow id. Names are checked before a path is
 * built from them; lookups treat a bad name as not found, while writes and deletes return an
 * error. Publishing validates the given document and writes it with a new version, leaving the
 * draft alone. Deleting also clears the workflow's waiting runs, and both deleting and changing
 * the disabled flag end by calling the schedule hook.
 */
#include "workflows/workflow_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "workflows/file_names.hpp"
#include "workflows/validate.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflows {

using models::PublishedWorkflow;
using models::Workflow;

namespace {

// A missing file and one that does not parse both give nothing, so one bad file does not stop a
// listing.
std::optional<Workflow> ws_read_workflow(const fs::path& path)
{
    auto text = read_file_quietly(path);
    if (!text)
        return std::nullopt;
    auto wf = Workflow::parse(*text);
    return wf ? std::optional<Workflow>(std::move(*wf)) : std::nullopt;
}

std::optional<PublishedWorkflow> ws_read_published(const fs::path& path)
{
    auto text = read_file_quietly(path);
    if (!text)
        return std::nullopt;
    auto p = PublishedWorkflow::parse(*text);
    return p ? std::optional<PublishedWorkflow>(std::move(*p)) : std::nullopt;
}

// Removes a file; false when it was not there.
Result<bool> ws_remove(const fs::path& path, std::string_view what)
{
    std::error_code ec;
    // A missing file gives false and leaves `ec` clear, so only a real failure, such as a denied
    // permission, becomes an error.
    bool removed = fs::remove(path, ec);
    if (ec)
        return fail(fmt::format("cannot delete {}: {}", what, ec.message()));
    return removed;
}

}  // namespace

// Builds the path without checking the name; callers must do that first.
fs::path WorkflowStore::drafts_dir(const std::string& workspace) const { return workflows_root() / workspace; }

fs::path WorkflowStore::published_dir(const std::string& workspace) const
{
    return drafts_dir(workspace) / ".published";
}

std::vector<Workflow> WorkflowStore::list_drafts(const std::string& workspace) const
{
    std::vector<Workflow> out;
    if (!is_single_name(workspace))
        return out;
    std::error_code ec;
    for (fs::directory_iterator it(drafts_dir(workspace), ec), end; !ec && it != end; it.increment(ec)) {
        // This also passes over the ".published" folder, because a name that only starts with a
        // dot has no extension.
        if (it->path().extension() != ".json")
            continue;
        if (auto wf = ws_read_workflow(it->path()))
            out.push_back(std::move(*wf));
    }
    // Directory order is unspecified, so sorting gives callers a steady order. Ids compare as
    // text: "w10" comes before "w2".
    std::stable_sort(out.begin(), out.end(), [](const Workflow& a, const Workflow& b) { return a.id < b.id; });
    return out;
}

std::optional<Workflow> WorkflowStore::get_draft(const std::string& workspace, const std::string& id) const
{
    if (!is_single_name(workspace) || !is_single_name(id))
        return std::nullopt;
    return ws_read_workflow(drafts_dir(workspace) / (id + ".json"));
}

Result<void> WorkflowStore::save_draft(const std::string& workspace, const Workflow& wf) const
{
    // Both names are checked before the folder is made, so a refused save leaves no empty folder
    // behind.
    TRY(require_single_name("workspace id", workspace));
    TRY(require_single_name("workflow id", wf.id));
    if (auto made = stores::create_private_dir(drafts_dir(workspace)); !made)
        return fail(fmt::format("cannot create workflows dir: {}", made.error().to_string()));
    return stores::atomic_write_text(drafts_dir(workspace) / (wf.id + ".json"), wf.to_pretty());
}

// Removes both copies, then the waiting records, then marks the affected runs cancelled, and tells
// the schedule last.
Result<void> WorkflowStore::delete_draft(const std::string& workspace, const std::string& id) const
{
    TRY(require_single_name("workspace id", workspace));
    TRY(require_single_name("workflow id", id));
    bool draft = TRY(ws_remove(drafts_dir(workspace) / (id + ".json"), "draft"));
    bool published = TRY(ws_remove(published_dir(workspace) / (id + ".json"), "published"));
    // Checked only after both removals, so a workflow with just one of the two copies can still be
    // deleted. It also lets a call that failed on the published copy be repeated, although the
    // draft is already gone.
    if (!draft && !published)
        return fail(fmt::format("workflow '{}' not found", id));
    // A run that was waiting can never go on: it ends "cancelled" rather
    // than reading "waiting" for ever.
    for (const auto& run_id : waits::clear_for_workflow(root_, workspace, id)) {
        auto run = get_run(id, run_id);
        // A run that has already ended keeps its status and finish time, even if a waiting file
        // was left for it.
        if (!run || (run->status != models::RunStatus::Waiting && run->status != models::RunStatus::Running))
            continue;
        run->status = models::RunStatus::Cancelled;
        run->finished_at = stores::now_iso();
        (void)finish_run(*run);  // the draft is gone either way; the record is only a report
    }
    schedule_changed();
    return {};
}

std::optional<PublishedWorkflow> WorkflowStore::get_published(const std::string& workspace,
                                                             const std::string& id) const
{
    if (!is_single_name(workspace) || !is_single_name(id))
        return std::nullopt;
    return ws_read_published(published_dir(workspace) / (id + ".json"));
}

// Copies each document out of its shared pointer, so the caller may change the result.
// all_published_shared avoids that copying for callers that only read.
std::vector<std::pair<std::string, PublishedWorkflow>> WorkflowStore::all_published() const
{
    std::vector<std::pair<std::string, PublishedWorkflow>> out;
    for (auto& [workspace, published] : all_published_shared())
        out.emplace_back(std::move(workspace), *published);
    return out;
}

std::vector<std::pair<std::string, PublishedPtr>> WorkflowStore::all_published_shared() const
{
    return caches_->published.list(workflows_root());
}

// Used by publish and set_disabled, which have both checked the names by then; this method does
// not check them again.
Result<void> WorkflowStore::write_published(const std::string& workspace, const std::string& id,
                                            const PublishedWorkflow& p) const
{
    if (auto made = stores::create_private_dir(published_dir(workspace)); !made)
        return fail(fmt::format("cannot create published dir: {}", made.error().to_string()));
    return stores::atomic_write_text(published_dir(workspace) / (id + ".json"), p.to_pretty());
}

// Gives the new version id on success. `not_stored` may be null and is set only when the write
// fails, which lets a caller tell a storage failure from a document with problems; the caller must
// set it to false beforehand.
Result<std::string> WorkflowStore::publish(const std::string& workspace, const Workflow& wf,
                                           const std::vector<std::string>& staff_ids,
                                           const std::vector<std::string>& channel_ids, bool* not_stored) const
{
    TRY(require_single_name("workspace id", workspace));
    TRY(require_single_name("workflow id", wf.id));
    auto problems = validate(wf, staff_ids, channel_ids);
    if (!problems.empty()) {
        // All problems go into one message, so "a" and "b" become "a; b" and the user can mend
        // them together.
        std::string joined = problems.front();
        for (size_t i = 1; i < problems.size(); ++i)
            joined += "; " + problems[i];
        return fail(std::move(joined));
    }
    PublishedWorkflow p{stores::new_id(), stores::now_iso(), wf.clone()};
    if (auto written = write_published(workspace, wf.id, p); !written) {
        if (not_stored)
            *not_stored = true;
        return tl::unexpected(std::move(written.error()));
    }
    return p.version;
}

// The published copy decides when there is one, and the draft only otherwise. Nothing means that
// neither could be read, which differs from false.
std::optional<bool> WorkflowStore::is_disabled(const std::string& workspace, const std::string& id) const
{
    if (auto p = get_published(workspace, id))
        return p->doc.disabled;
    if (auto d = get_draft(workspace, id))
        return d->disabled;
    return std::nullopt;
}

Result<void> WorkflowStore::set_disabled(const std::string& workspace, const std::string& id, bool disabled) const
{
    TRY(require_single_name("workspace id", workspace));
    TRY(require_single_name("workflow id", id));
    auto draft = get_draft(workspace, id);
    // Both copies are read before either is written, so an unknown workflow is reported with
    // nothing changed.
    auto published = get_published(workspace, id);
    if (!draft && !published)
        return fail(fmt::format("workflow '{}' not found", id));
    if (draft) {
        // The flag goes into both copies, so publishing this draft later does not undo it. If
        // saving the draft fails, the published copy is left untouched.
        draft->disabled = disabled;
        TRY(save_draft(workspace, *draft));
    }
    if (published) {
        published->doc.disabled = disabled;
        // Rewrites the copy just read with only the flag changed, so the version stays the same;
        // this is not a new publication.
        TRY(write_published(workspace, id, *published));
    }
    schedule_changed();
    return {};
}

// Looks through published workflows first and falls back to drafts. If several workspaces hold a
// draft with this id, the first in directory order wins, and that order is unspecified.
std::optional<std::string> WorkflowStore::find_owner_workspace(const std::string& id) const
{
    for (const auto& [ws, p] : all_published())
        if (p.doc.id == id)
            return ws;
    std::error_code ec;
    for (fs::directory_iterator ws(workflows_root(), ec), end; !ec && ws != end; ws.increment(ec)) {
        // A separate error code, so an entry whose type cannot be read is skipped without ending
        // the walk, which stops on `ec`.
        std::error_code kind_ec;
        if (!ws->is_directory(kind_ec))
            continue;
        std::string name = ws->path().filename().string();
        if (get_draft(name, id))
            return name;
    }
    return std::nullopt;
}

void WorkflowStore::schedule_changed() const
{
    // The hook is optional; a store without one works the same and just tells nobody.
    if (schedule_changed_)
        schedule_changed_();
}

}  // namespace pelunox::workflows
