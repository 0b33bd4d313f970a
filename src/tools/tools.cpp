/*
 * Builds the tool object of one turn and gives it its basic services. A factory sets up the ids
 * and the cells that copies share, and the chained setters then attach the optional guard, runners
 * and interrupt flag. The remaining methods read that state from const copies: they queue images
 * under a shared lock, join relative paths and publish progress events. Missing optional parts are
 * tolerated by an early return.
 */
#include "tools/tools.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"
#include "core/text/truncate.hpp"
#include "events/bus.hpp"
#include "guard/guard.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"

namespace pelunox::tools {

std::string truncate_str(std::string_view text, size_t max_chars) { return ::pelunox::truncate_chars(text, max_chars); }

// The shared cells are allocated here, before any copy exists, because a copy duplicates only the
// pointers. Guard, runners, interrupt flag, question callback and diff box stay null until set.
Tools Tools::make(ToolContext ctx, std::shared_ptr<services::TurnServices> state, std::string session_id,
                  std::string message_id)
{
    Tools t;
    t.ctx = std::move(ctx);
    t.state = std::move(state);
    t.session_id = std::move(session_id);
    t.message_id = std::move(message_id);
    t.pending_images_mu = std::make_shared<std::mutex>();
    t.pending_images = std::make_shared<PendingImages>();
    t.shot_scale_mu = std::make_shared<std::mutex>();
    t.shot_scale = std::make_shared<std::optional<std::pair<double, double>>>();
    t.computer_approved = std::make_shared<std::atomic<bool>>(false);
    return t;
}

// Callable only on an rvalue, so setters chain straight from make; the object it was called on is
// left moved-from.
Tools Tools::with_guard(std::shared_ptr<const guard::Guard> g) &&
{
    guard = std::move(g);
    return std::move(*this);
}

Tools Tools::with_runners(std::shared_ptr<StaffRunner> staff, std::shared_ptr<WorkflowRunner> workflow) &&
{
    staff_runner = std::move(staff);
    workflow_runner = std::move(workflow);
    return std::move(*this);
}

Tools Tools::with_interrupt(std::shared_ptr<std::atomic<bool>> flag) &&
{
    interrupt = std::move(flag);
    return std::move(*this);
}

Tools Tools::with_group_runner(std::shared_ptr<GroupRunner> runner) &&
{
    group_runner = std::move(runner);
    return std::move(*this);
}

Tools Tools::with_subagent_runner(std::shared_ptr<SubagentRunner> runner) &&
{
    subagent_runner = std::move(runner);
    return std::move(*this);
}

// Without a flag the turn counts as not interrupted.
bool Tools::interrupted() const { return interrupt && interrupt->load(); }

void Tools::push_pending_image(std::string label, std::string data_url) const
{
    if (!pending_images || !pending_images_mu)
        return;
    std::lock_guard lock(*pending_images_mu);
    pending_images->emplace_back(std::move(label), std::move(data_url));
}

PendingImages Tools::take_pending_images() const
{
    if (!pending_images || !pending_images_mu)
        return {};
    std::lock_guard lock(*pending_images_mu);
    // The exchange under the lock leaves an empty queue, so each image is handed out once even
    // when copies on other threads push meanwhile.
    return std::exchange(*pending_images, {});
}

std::filesystem::path Tools::resolve_path(const std::filesystem::path& path) const
{
    if (path.is_absolute() || !ctx.working_dir)
        return path;
    // With "/w" as working directory, "../x" becomes "/w/../x"; the dots stay.
    return *ctx.working_dir / path;
}

void Tools::emit_tool_running(std::string_view tool_name, std::string_view path) const
{
    if (ascii_blank(path) || session_id.empty() || message_id.empty() || !state)
        return;
    std::string dashed(tool_name);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Tool);
    // Tool "read_file" on "a.txt" gives "running-read-file-a.txt", so repeated calls on one path
    // share an id, while the name field keeps its underscores.
    part["id"] = "running-" + dashed + "-" + std::string(path);
    part["name"] = std::string(tool_name);
    part["state"] = "running";
    part["input"] = Json{{"path", std::string(path)}};
    part["file"] = std::string(path);
    // Publishing never waits for a listener.
    events::emit_message_part(state->events, session_id, message_id, std::move(part));
}

void Tools::emit_todo_updated(const std::vector<models::Todo>& todos) const
{
    if (!state)
        return;
    Json list = Json::array();
    for (const auto& t : todos)
        list.push_back(t.to_json());
    Json payload = Json::object();
    payload["session_id"] = session_id;
    payload["todos"] = std::move(list);
    events::emit(state->events, session_id, "todo.updated", std::move(payload));
}

}  // namespace pelunox::tools
