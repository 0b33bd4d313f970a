#include "workflow_engine/system_workflows.hpp"

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "routines/store.hpp"
#include "stores/settings_store.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/scheduler.hpp"
#include "workflows/file_names.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflow_engine::system {

using workflows::is_single_name;
using workflows::read_file_quietly;
using workflows::WorkflowStore;

namespace {

namespace fs = std::filesystem;

using Key = std::pair<std::string, std::string>;  // (workspace, workflow id)

models::Node sys_node(std::string id, std::string kind, std::string label, Json extra)
{
    models::Node n;
    n.id = std::move(id);
    n.kind = std::move(kind);
    n.label = std::move(label);
    n.routes = {"done"};
    n.extra = std::move(extra);
    return n;
}

bool has_sys_name(const fs::path& file)
{
    const std::string name = file.filename().string();
    return name.size() > 9 && name.starts_with("sys-") && name.ends_with(".json");
}

// Deletes generated files without a source; the keys found that are wanted.
std::set<Key> remove_orphans(const fs::path& workflows_root, const std::set<Key>& wanted)
{
    std::set<Key> present;
    std::error_code ec;
    for (fs::directory_iterator ws(workflows_root, ec), end; !ec && ws != end; ws.increment(ec)) {
        std::error_code kind_ec;
        if (!ws->is_directory(kind_ec))
            continue;
        const std::string workspace = ws->path().filename().string();
        for (const fs::path& folder : {ws->path(), ws->path() / ".published"}) {
            std::error_code list_ec;
            for (fs::directory_iterator f(folder, list_ec), fend; !list_ec && f != fend; f.increment(list_ec)) {
                if (!has_sys_name(f->path()))
                    continue;
                Key key{workspace, f->path().stem().string()};
                if (wanted.contains(key)) {
                    present.insert(key);
                    continue;
                }
                std::error_code rm_ec;
                fs::remove(f->path(), rm_ec);
            }
        }
    }
    return present;
}

// Whether the stored draft and published copy already hold the workflow.
bool up_to_date(const WorkflowStore& store, const SystemWorkflow& sys, const std::string& text)
{
    auto draft = read_file_quietly(store.drafts_dir(sys.workspace) / (sys.workflow.id + ".json"));
    if (!draft || *draft != text)
        return false;
    auto published = store.get_published(sys.workspace, sys.workflow.id);
    return published && published->doc.to_pretty() == text;
}

void write_workflow(const WorkflowStore& store, const SystemWorkflow& sys)
{
    if (auto saved = store.save_draft(sys.workspace, sys.workflow); !saved) {
        log::linef("workflow", "cannot write system workflow {}: {}", sys.workflow.id, saved.error().to_string());
        return;
    }
    models::PublishedWorkflow published;
    published.version = stores::new_id();
    published.published_at = stores::now_iso();
    published.doc = sys.workflow;
    fs::path target = store.published_dir(sys.workspace) / (sys.workflow.id + ".json");
    if (auto written = stores::atomic_write_text(target, published.to_pretty()); !written)
        log::linef("workflow", "cannot publish system workflow {}: {}", sys.workflow.id,
                   written.error().to_string());
}

void refresh_schedule(const SyncSources& app)
{
    auto engine = app.engine->get();
    if (engine && engine->services().data_dir() == app.data_dir)
        engine->refresh_scheduler();
    else
        workflow_engine::scheduler::refresh(*app.jobs, workflows::WorkflowStore(app.data_dir, app.workflow_caches),
                                            std::chrono::system_clock::now());
}

}  // namespace

bool is_system(const models::Workflow& workflow) { return workflow.meta.system || workflow.id.starts_with("sys-"); }

SystemWorkflow routine_workflow(const routines::Routine& routine)
{
    SystemWorkflow sys;
    sys.workspace = unicode_blank(routine.workspace_id) ? std::string("default") : routine.workspace_id;
    models::Workflow& wf = sys.workflow;
    wf.id = "sys-routine-" + routine.id;
    wf.name = "System \u00b7 " + routine.title;
    wf.active = true;
    wf.disabled = !routine.enabled || routine.panicked;
    wf.meta.system = true;
    wf.meta.routine = routine.id;
    wf.meta.routine_title = routine.title;
    Json schedule = Json::object();
    schedule["cron"] = std::string(unicode_trim(routine.cron));
    Json run = Json::object();
    run["routine"] = routine.id;
    wf.nodes.push_back(sys_node("in", "start.schedule", routine.title, std::move(schedule)));
    wf.nodes.push_back(sys_node("run", "act.routine", routine.title, std::move(run)));
    wf.edges.push_back(models::Edge{"in", "run", "done"});
    return sys;
}

namespace {

// The config member when it is a non-empty text.
std::string config_text(const Json& config, const char* key)
{
    if (!config.is_object())
        return {};
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether a generated workflow can be stored under its workspace and id.
bool storable(const SystemWorkflow& sys, std::string_view source)
{
    if (is_single_name(sys.workspace) && is_single_name(sys.workflow.id))
        return true;
    log::linef("workflow", "{} names the workspace '{}', which cannot hold the workflow {}", source, sys.workspace,
               sys.workflow.id);
    return false;
}

}  // namespace

std::vector<SystemWorkflow> group_workflows(const groups::Group& group)
{
    std::vector<SystemWorkflow> out;
    std::string workspace(unicode_trim(group.workspace));
    if (workspace.empty())
        workspace = "default";
    for (const auto& trigger : group.triggers) {
        Json start = Json::object();
        Json post = Json::object();
        std::string start_kind;
        if (trigger.kind == "fs_input") {
            std::string input = config_text(trigger.config, "input");
            if (input.empty())
                continue;
            start_kind = "start.fs_input";
            start["fs_input"] = input;
            post["group"] = group.id;
            post["role"] = "trigger";
            post["template"] = config_text(trigger.config, "template");
        } else if (trigger.kind == "channel") {
            std::string channel = config_text(trigger.config, "channel");
            if (channel.empty())
                continue;
            start_kind = "start.channel";
            start["channel"] = channel;
            auto mention = trigger.config.find("mention_only");
            start["mention_only"] = mention != trigger.config.end() && mention->is_boolean() && mention->get<bool>();
            post["group"] = group.id;
            post["role"] = "channel";
            post["filtered"] = channel.starts_with("secretary_");
            post["template"] = "${text}";
        } else {
            continue;  // the room's own loops serve the other kinds
        }
        SystemWorkflow sys;
        sys.workspace = workspace;
        models::Workflow& wf = sys.workflow;
        wf.id = fmt::format("sys-{}-{}", group.id, trigger.id);
        wf.name =
            fmt::format("System \u00b7 {} \u00b7 {}", group.title, trigger.label.empty() ? group.title : trigger.label);
        wf.active = true;
        wf.disabled = !(trigger.enabled && group.enabled);
        wf.meta.system = true;
        wf.meta.group = group.id;
        wf.meta.group_title = group.title;
        wf.meta.trigger = trigger.id;
        wf.nodes.push_back(sys_node("in", start_kind, trigger.label, std::move(start)));
        wf.nodes.push_back(sys_node("post", "act.group.post", "\u2192 " + group.title, std::move(post)));
        wf.edges.push_back(models::Edge{"in", "post", "done"});
        out.push_back(std::move(sys));
    }
    return out;
}

std::vector<SystemWorkflow> wanted_workflows(const std::vector<groups::Group>& groups,
                                             const std::vector<routines::Routine>& routines)
{
    std::vector<SystemWorkflow> out;
    for (const auto& group : groups)
        for (auto& sys : group_workflows(group))
            if (storable(sys, "room " + group.id))
                out.push_back(std::move(sys));
    for (const auto& r : routines) {
        if (unicode_blank(r.cron))
            continue;
        SystemWorkflow sys = routine_workflow(r);
        // A workspace id that is no plain folder name cannot hold workflows.
        if (storable(sys, "routine " + r.id))
            out.push_back(std::move(sys));
    }
    return out;
}

void sync_all(const SyncSources& app)
{
    std::lock_guard lock(app.turn->mu);
    const WorkflowStore store(app.data_dir, app.workflow_caches);
    // Each lock is held for its one read only.
    const bool groups_on = app.settings().lock()->settings().modules.groups_enabled;
    std::vector<groups::Group> groups;
    if (groups_on)
        groups = app.groups().lock()->list_for(std::nullopt);
    const std::vector<SystemWorkflow> wanted = wanted_workflows(groups, routines::load(app.data_dir));
    std::set<Key> keys;
    for (const auto& sys : wanted)
        keys.emplace(sys.workspace, sys.workflow.id);
    const std::set<Key> present = remove_orphans(app.data_dir / "config" / "ai" / "workflows", keys);
    for (const auto& sys : wanted) {
        const std::string text = sys.workflow.to_pretty();
        if (present.contains({sys.workspace, sys.workflow.id}) && up_to_date(store, sys, text))
            continue;
        write_workflow(store, sys);
    }
    refresh_schedule(app);
}

}  // namespace pelunox::workflow_engine::system
