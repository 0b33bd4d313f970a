// The follow-up interactions of a node: each enabled one in list order, one
// record {"id", "kind", "result"} each, none able to change the node's route
// or fail the run. "workflow" starts another published workflow one level
// deeper and waits for it; "note", "task", "event" and "archive" write on a
// room's board or file into the archive under the author
// "workflow:<workflow>:<node>"; "channel" sends a text to a peer.
#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "workflow_engine/action_nodes.hpp"
#include "workflow_engine/channel_nodes.hpp"
#include "workflow_engine/office_nodes.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine {

namespace {

Json failure(const std::string& kind, std::string error)
{
    Json result = Json::object();
    result["ok"] = false;
    result["kind"] = kind;
    result["error"] = std::move(error);
    return result;
}

asio::awaitable<Json> run_channel_interaction(const EngineServices& services, const Json& config,
                                              const ContextBag& context)
{
    auto templated = [&](const char* key) {
        auto it = config.is_object() ? config.find(key) : config.end();
        return it != config.end() && it->is_string() ? context.substitute(it->get<std::string>()) : std::string();
    };
    std::string channel = templated("channel");
    std::string to = templated("to");
    // The channel is tested as it is; the peer must not be blank.
    if (channel.empty() || unicode_trim(to).empty())
        co_return failure("channel", "channel interaction needs channel + to");
    auto sent = co_await send_to_channel(services, channel, to, templated("template"));
    if (!sent)
        co_return failure("channel", sent.error().message());
    Json result = Json::object();
    result["ok"] = true;
    result["kind"] = "channel";
    result["channel"] = channel;
    result["to"] = to;
    co_return result;
}

// The nested run is recorded with how it ended: "ok" only for a run that
// finished or is waiting for its reply.
asio::awaitable<Json> run_workflow_interaction(const EngineServices& services, const std::string& workspace,
                                               const models::NodeInteraction& interaction, unsigned depth)
{
    std::string id;
    if (interaction.config.is_object()) {
        auto it = interaction.config.find("workflow_id");
        if (it != interaction.config.end() && it->is_string())
            id = it->get<std::string>();
    }
    if (id.empty())
        co_return failure("workflow", "workflow interaction needs a workflow_id");
    auto nested = co_await run_nested(services, workspace, id, depth);
    if (!nested)
        co_return failure("workflow", fmt::format("workflow '{}' not published", id));
    if (!nested->run_id)
        co_return failure("workflow", nested->run_id.error().message());
    const auto& run = nested->run_id;
    const auto& record = nested->record;
    auto status = record ? record->status : models::RunStatus::Error;
    Json result = Json::object();
    result["ok"] = status == models::RunStatus::Success || status == models::RunStatus::Waiting;
    result["kind"] = "workflow";
    result["run_id"] = *run;
    result["status"] = record ? std::string(models::run_status_name(status)) : std::string("unknown");
    if (!result["ok"].get<bool>()) {
        std::string why = "the run's record cannot be read";
        if (record && record->error && !record->error->empty())
            why = *record->error;
        else if (record)
            why = fmt::format("the run ended with status {}", models::run_status_name(status));
        result["error"] = std::move(why);
    }
    co_return result;
}

}  // namespace

asio::awaitable<std::vector<Json>> run_node_interactions(const EngineServices& services,
                                                         const std::string& workspace,
                                                         const std::string& workflow_id, const models::Node& node,
                                                         ContextBag& context, unsigned depth)
{
    std::vector<Json> records;
    const std::string by = fmt::format("workflow:{}:{}", workflow_id, node.id);
    for (const auto& interaction : node.interactions) {
        if (!interaction.enabled)
            continue;
        const Json& config = interaction.config;
        Json result;
        if (interaction.kind == "note")
            result = exec_note_config(services, node, config, context, by);
        else if (interaction.kind == "task")
            result = exec_task_config(services, node, config, context, by);
        else if (interaction.kind == "event")
            result = exec_event_config(services, node, config, context, by);
        else if (interaction.kind == "archive")
            result = co_await archive_blocking(services, workspace, config, context, by);
        else if (interaction.kind == "workflow")
            result = co_await run_workflow_interaction(services, workspace, interaction, depth);
        else if (interaction.kind == "channel")
            result = co_await run_channel_interaction(services, config, context);
        else
            result = failure(interaction.kind, fmt::format("unknown interaction kind '{}'", interaction.kind));
        Json record = Json::object();
        record["id"] = interaction.id;
        record["kind"] = interaction.kind;
        record["result"] = std::move(result);
        records.push_back(std::move(record));
    }
    co_return records;
}

}  // namespace pelunox::workflow_engine
