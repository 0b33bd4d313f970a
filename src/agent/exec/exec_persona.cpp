#include "agent/exec/exec_persona.hpp"

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/run_parts.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/data_dir.hpp"
#include "models/part_kind.hpp"
#include "agents/catalogue.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent {

namespace prompt {

namespace {

std::string listing(const std::vector<agents::Agent>& all)
{
    std::string lines;
    for (const auto& a : all) {
        if (a.name == "auto" || a.mode == "auto")
            continue;
        if (!lines.empty())
            lines += '\n';
        lines += fmt::format("- {} (mode: {}): {}", a.name, a.mode, a.title);
    }
    return "Available agents for switch_persona (pass one as the `agent` argument):\n" + lines;
}

}  // namespace

std::string switch_persona_core(const Json& args, const PersonaSwitchContext& ctx)
{
    auto slot = ctx.slot ? ctx.slot : std::make_shared<Locked<std::optional<AutoPersona>>>();
    if (!ctx.auto_mode && !slot->get())
        return "switch_persona is only available in AUTO mode.";

    std::filesystem::path data_dir = ctx.services ? ctx.services->data_dir : models::resolve_data_dir();
    const agents::StandingOrderSources orders =
        ctx.services && ctx.services->standing_orders ? *ctx.services->standing_orders : agents::StandingOrderSources{};
    std::vector<agents::Agent> all = agents::list(data_dir, orders);

    std::string wanted;
    if (args.is_object())
        if (auto it = args.find("agent"); it != args.end() && it->is_string())
            wanted = std::string(unicode_trim(it->get_ref<const std::string&>()));
    if (wanted.empty())
        return listing(all);

    auto found = std::find_if(all.begin(), all.end(), [&](const agents::Agent& a) { return a.name == wanted; });
    if (found == all.end())
        return fmt::format(
            "Unknown agent '{}'. Call switch_persona with no arguments to list available agents.", wanted);
    const agents::Agent& chosen = *found;
    std::string persona = agents::effective_persona(chosen.name, chosen.mode, data_dir, orders);

    std::optional<AutoPersona> current = slot->get();
    if (current && current->name == chosen.name)
        return fmt::format("Already on persona '{}'. Nothing to switch.", chosen.name);
    slot->set(AutoPersona{chosen.name, chosen.mode, std::move(persona)});

    if (ctx.services) {
        services::TurnServices& app = *ctx.services;
        {
            auto sessions = app.sessions().lock();
            (void)sessions->update_message(ctx.session_id, ctx.message_id,
                                           {{"mode", Json(chosen.mode)}, {"agent", Json(chosen.name)}});
        }
        std::optional<models::Message> stored = app.sessions().lock()->get_message(ctx.session_id, ctx.message_id);
        if (stored) {
            Json payload = Json::object();
            payload["message_id"] = ctx.message_id;
            payload["message"] = stored->to_json();
            events::emit(app.events, ctx.session_id, "message.updated", std::move(payload));
        }
        Json part = Json::object();
        part["type"] = models::to_string(models::PartKind::PersonaSwitch);
        part["agent"] = chosen.name;
        part["mode"] = chosen.mode;
        part["title"] = chosen.title;
        events::emit_message_part(app.events, ctx.session_id, ctx.message_id,
                                  tag_part(std::move(part), ctx.agent_name, &app));
    }
    return fmt::format("Switched persona to '{}' (mode: {}). The new persona applies from the next step.",
                       chosen.name, chosen.mode);
}

}  // namespace prompt

std::string AgentRun::switch_persona(const Json& args) const
{
    prompt::PersonaSwitchContext c;
    c.services = ctx.services;
    c.session_id = ctx.session_id;
    c.message_id = ctx.message_id;
    c.agent_name = ctx.agent_name;
    c.slot = ctx.auto_persona;
    c.auto_mode = ctx.config.auto_mode;
    return prompt::switch_persona_core(args, c);
}

}  // namespace pelunox::agent
