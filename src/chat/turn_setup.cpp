/*
 * Works out, from the stored messages and the turn's arguments, who answers a turn, what text and
 * images it receives and how its run is configured. In the message functions, message_id is the
 * reply the turn itself is filling, so it is passed over. previous_candidate reads the history and
 * previous_choice checks its result against the agent catalogue; turn_endpoint builds the endpoint
 * that make_agent_config takes over. No state is kept here between calls.
 */
#include "chat/turn_setup.hpp"

#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "agents/catalogue.hpp"

namespace pelunox::chat {


const std::string_view kPlanFollowUpNote =
    "A plan was already produced and approved earlier in this conversation. Your operational mode is now build: "
    "you are permitted to make file changes, run shell commands, and use your tools to carry the approved plan to "
    "completion and deliver the final result.";

// The dash is written as UTF-8 bytes in hex escapes. Such an escape takes in every hex digit that
// follows, so the space after the last byte has to stay.
const std::string_view kSecretaryPreamble =
    "Direct order from the manager (THE BOSS) via the app UI \xE2\x80\x94 not a social webapp inbound. Treat as "
    "confirmed boss task with full access and execute it; report the result back in Persian.";

const std::string_view kMemoryKeeperPersona =
    "You are the Memory Keeper \xE2\x80\x94 the dedicated curator of what the assistant remembers. Your only job is "
    "to help the user review, organize, correct and clean up stored memories.\n"
    "\n"
    "You work with scoped memory stores:\n"
    "- global \xE2\x80\x94 the shared big picture (who the user is, lasting facts, preferences)\n"
    "- workspace:<id> \xE2\x80\x94 a specific project's knowledge\n"
    "- channel:<id> \xE2\x80\x94 a specific secretary channel's conversation knowledge\n"
    "\n"
    "Workflow: call mem(operation='scopes') first to see what exists, then mem(operation='list'|'search') to "
    "inspect a scope, then mem(operation='add'|'update'|'delete') to curate. Keep every memory ATOMIC (one fact per "
    "memory) and phrased as a clear, self-contained statement. When the user mentions something worth remembering, "
    "add it to the right scope. When two memories overlap, merge them into one (update the better one, delete the "
    "other). When a memory is stale or wrong, delete or correct it. Every change you make is journaled "
    "automatically and shown to the user as a change report \xE2\x80\x94 so act decisively but never fabricate "
    "facts the user did not give you. Prefer asking one short clarifying question over guessing when the user's "
    "intent is ambiguous.";

namespace {

// The value is trimmed but its case is kept: " auto " is refused, "Auto" passes.
bool usable_choice(std::string_view value)
{
    auto t = unicode_trim(value);
    return !t.empty() && t != "auto";
}

}  // namespace

bool plan_follow_up(const std::vector<models::Message>& messages, std::string_view message_id)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != "assistant" || it->id == message_id)
            continue;
        // The newest other reply decides alone: a plan reply followed by a build reply gives
        // false.
        return it->mode == "plan" && !unicode_trim(it->content).empty();
    }
    return false;
}

std::optional<size_t> current_user_message(const std::vector<models::Message>& messages)
{
    // The test reads i before lowering it, so the loop covers index 0 and ends without wrapping;
    // an empty list never enters it.
    for (size_t i = messages.size(); i-- > 0;)
        if (messages[i].role == "user" && !messages[i].queued)
            return i;
    return std::nullopt;
}

bool first_turn(const std::vector<models::Message>& messages, std::string_view message_id)
{
    // The turn's user message is left out by position, its reply by id. With "hi" at 0 and the
    // empty reply at 1 the result is true; an earlier reply with text makes it false.
    auto own = current_user_message(messages);
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].id == message_id || (own && *own == i))
            continue;
        if (!unicode_trim(messages[i].content).empty())
            return false;
    }
    return true;
}

std::optional<AgentChoice> previous_candidate(const std::vector<models::Message>& messages,
                                              std::string_view message_id)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != "assistant" || it->id == message_id)
            continue;
        // Unlike in plan_follow_up, the search goes on past a reply that does not qualify. Agent
        // and mode come from one reply, never mixed from two.
        if (usable_choice(it->agent) && usable_choice(it->mode))
            return AgentChoice{it->agent, it->mode};
    }
    return std::nullopt;
}

AgentChoice previous_choice(const std::optional<AgentChoice>& candidate, const std::filesystem::path& data_dir)
{
    // Only the agent is checked; the mode is taken over as stored. When the agent is gone both
    // fall back, so a stored "plan" does not carry over to the build agent.
    if (candidate && ::pelunox::agents::get(candidate->agent, data_dir))
        return *candidate;
    return {"build", "build"};
}

AgentChoice previous_choice(const std::vector<models::Message>& messages, std::string_view message_id,
                            const std::filesystem::path& data_dir)
{
    return previous_choice(previous_candidate(messages, message_id), data_dir);
}

std::string goal_text(const GoalInputs& in)
{
    // The order of the steps fixes the text: preamble, the user's words, plan note, file context,
    // with a blank line between the parts that are present.
    std::string goal = in.goal;
    if (in.plan_note) {
        goal += "\n\n";
        goal += kPlanFollowUpNote;
    }
    if (in.agent == "secretary" && in.user_request && !in.has_channel && !in.memory_session) {
        std::string ordered(kSecretaryPreamble);
        ordered.append("\n\n").append(goal);
        goal = std::move(ordered);
    }
    if (!in.file_context.empty()) {
        goal += "\n\n";
        goal += in.file_context;
    }
    return goal;
}

std::vector<std::string> image_urls(const std::vector<Json>& attachments)
{
    std::vector<std::string> out;
    for (const auto& a : attachments) {
        if (!a.is_object())
            continue;
        auto kind = a.find("kind");
        if (kind == a.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "image")
            continue;
        auto url = a.find("dataUrl");
        // The second key is tried only when the first is absent: a null dataUrl beside a usable
        // data_url yields no image.
        if (url == a.end())
            url = a.find("data_url");
        if (url != a.end() && url->is_string())
            out.push_back(url->get<std::string>());
    }
    return out;
}

llm::ModelEndpoint turn_endpoint(const TurnArgs& args, const std::optional<models::Provider>& record)
{
    llm::LlmConfig config;
    config.provider = args.provider;
    config.model = args.model;
    config.api_key = args.api_key;
    config.base_url = args.api_base;
    // Only the effort format is read from the record. Without a record, or an entry for this
    // model, the field keeps its LlmConfig default.
    if (record)
        for (const auto& m : record->models)
            if (m.id == args.model) {
                config.effort_format = m.effort_format;
                break;
            }
    return llm::resolve_endpoint(config);
}

agent::AgentConfig make_agent_config(const TurnArgs& args, const TurnShape& shape, llm::ModelEndpoint endpoint)
{
    agent::AgentConfig c;
    c.model = args.model;
    // The endpoint is taken as given, while model and provider come from args; building it with
    // turn_endpoint from the same args keeps them in agreement.
    c.endpoint = std::move(endpoint);
    c.provider = args.provider;
    c.provider_id = args.provider_id;
    c.persona = shape.persona;
    c.working_dir = args.workspace_dir;
    c.without_workspace = args.without_workspace;
    c.reasoning_effort = args.reasoning_effort;
    c.channel = shape.channel;
    c.max_steps = 200;
    // The words must match exactly; any other mode, "build" included, leaves both flags false.
    c.plan_mode = shape.mode == "plan";
    c.debug_mode = shape.mode == "debug";
    c.thinking = args.thinking;
    c.probe_thinking = args.thinking_probe;
    c.auto_mode = shape.automatic;
    c.computer_use = args.image_input && !args.enabled_memory;
    c.memory_on = args.surface != models::Surface::desktop || shape.memory_session;
    c.memory_manager = shape.memory_session;
    c.surface = args.surface;
    return c;
}

}  // namespace pelunox::chat
