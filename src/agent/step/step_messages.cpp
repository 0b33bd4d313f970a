/*
 * Turns the run's settings and working memory into the message list of one request.
 * build_messages_parts writes the system text, lets render_step append each memory step in order,
 * and ends with a user message made anew for every call. Steps are read and never changed: cutting
 * long results and filling in missing ones happens in the rendered copy, so the memory keeps the
 * full text. The profile and recall helpers dereference the run's services without a check and
 * rely on build_messages_parts calling them just when services exist.
 */
#include "agent/step/step_messages.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent_text.hpp"
#include "agent/prompt/prompt_hints.hpp"
#include "agent/prompt/prompt_memories.hpp"
#include "agent/prompt/prompt_system.hpp"
#include "agent/run.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "jalali/naive.hpp"
#include "jalali/persian.hpp"
#include "persona/persona.hpp"
#include "services/turn_services.hpp"
#include "stores/settings_store.hpp"
#include "wisdom/rules_hint.hpp"

namespace pelunox::agent {

namespace {

using llm::ChatRequestMessage;

// Counted in characters, not bytes, so a cut does not split a multi-byte character. The notice
// comes on top of the cap: a result of 25,000 characters keeps its first 24,000 and is followed by
// a notice naming 1,000 omitted.
constexpr size_t kToolResultCap = 24'000;

// Long tool results are cut, except those of the tools that read files the
// model asked for in slices.
std::string cap_tool_result(std::string_view tool, std::string_view result)
{
    if (tool == "read_file" || tool == "read_document")
        return std::string(result);
    const size_t total = utf8_char_count(result);
    if (total <= kToolResultCap)
        return std::string(result);
    return first_chars(result, kToolResultCap) +
           fmt::format("\n\n[... output truncated by the context guard: {} more chars omitted. Re-run the tool with "
                       "narrower parameters, or read the relevant part (read_file offset/limit, "
                       "browser(operation='snapshot'), fs(operation='search')) to see the rest ...]",
                       total - kToolResultCap);
}

ChatRequestMessage message(std::string role, std::string content)
{
    return ChatRequestMessage::simple(std::move(role), std::move(content));
}

// Appends zero or more messages for one step. A new kind of memory step needs its own branch here,
// since a step that matches none adds nothing and the model would not see it.
void render_step(const MemoryStep& step, std::vector<ChatRequestMessage>& out)
{
    if (const auto* s = step.get_if<MemoryStep::Task>()) {
        out.push_back(message("user", "New task:\n" + s->task).with_images(s->images));
    } else if (const auto* s = step.get_if<MemoryStep::UserMessage>()) {
        out.push_back(message("user", s->text));
    } else if (const auto* s = step.get_if<MemoryStep::Summary>()) {
        out.push_back(message("user", "[Previous conversation summary — keep this context]:\n" + s->text));
    } else if (const auto* s = step.get_if<MemoryStep::ProviderBlocks>()) {
        // Blocks go back as they were received. A step without any is left out, so that no empty
        // message is sent.
        if (!s->blocks.empty())
            out.push_back(ChatRequestMessage::with_provider_blocks(s->blocks));
    } else if (const auto* s = step.get_if<MemoryStep::Action>()) {
        // An action without model output adds no assistant message, but its observation below is
        // still rendered.
        if (!s->model_output.empty())
            out.push_back(message("assistant", s->model_output)
                              .with_reasoning(s->reasoning)
                              .with_reasoning_signature(s->reasoning_signature));
        // A final action ends with the assistant's text; its observation and images are not sent.
        if (s->is_final)
            return;
        // The empty tool name means the exemption for file-reading tools cannot apply, so an
        // action's observation is always capped. With images and no observation text, a short
        // placeholder carries the images instead.
        if (!s->observation.empty())
            out.push_back(message("user", "Observation:\n" + cap_tool_result("", s->observation)).with_images(s->images));
        else if (!s->images.empty())
            out.push_back(message("user", "Observation:\n[Screenshot(s) from your last action are attached.]")
                              .with_images(s->images));
    } else if (const auto* s = step.get_if<MemoryStep::ToolCalls>()) {
        // Pushed even when the text is empty, because the tool calls travel on this message and
        // the results below refer to them.
        ChatRequestMessage call = message("assistant", s->text)
                                      .with_reasoning(s->reasoning)
                                      .with_reasoning_signature(s->reasoning_signature);
        call.tool_calls = s->tool_calls;
        out.push_back(std::move(call));
        // Every call gets its result message: providers refuse a request in
        // which a tool call has none.
        for (size_t i = 0; i < s->tool_calls.size(); ++i) {
            const auto& tc = s->tool_calls[i];
            // Calls and observations are paired by position. With three calls and two
            // observations, the third call gets kMissingToolResult. Observations must therefore be
            // stored in call order, or a result would be sent under another call's id.
            std::string content = i < s->observations.size() ? cap_tool_result(tc.name, s->observations[i])
                                                              : std::string(kMissingToolResult);
            ChatRequestMessage result = message("tool", std::move(content));
            result.tool_call_id = tc.id;
            out.push_back(std::move(result));
        }
        // Screenshots follow after the last result, so the tool messages stay in one unbroken row
        // behind the call they answer.
        if (!s->images.empty())
            out.push_back(message("user",
                                  "[Screenshot(s) returned by the tool calls above are attached — use them to see "
                                  "the current screen / page state. computer_* coordinates refer to the latest "
                                  "attached screen screenshot.]")
                              .with_images(s->images));
    }
}

// Without services there is no surface to ask for, and the prompt is built for the desktop one.
prompt::SystemPromptOptions prompt_options(const AgentRun& run, bool persian)
{
    const AgentConfig& config = run.ctx.config;
    prompt::SystemPromptOptions options;
    options.working_dir = config.working_dir;
    options.surface = run.ctx.services ? run.ctx.services->surface.get() : models::Surface(models::Surface::desktop);
    options.headless_browser = config.headless_browser;
    options.memory = config.memory_on;
    options.thinking = config.thinking;
    options.auto_mode = config.auto_mode;
    options.directives = config.persona;
    options.persian = persian;
    return options;
}

// The user-profile block of the turn's company, when profiles are on.
std::string profile_block(const AgentRun& run, const stores::MemorySettings& settings)
{
    // Off gives an empty string, which the caller also uses to tell the recall that there is no
    // profile.
    if (!settings.persona_enabled)
        return "";
    return persona::persona_hint_for(run.ctx.services->data_dir, run.run_company());
}

// The memories recalled for the latest task of `query_steps`, when recall
// is on.
std::string recalled_memories(const AgentRun& run, const MemorySteps& query_steps,
                              const stores::MemorySettings& settings, bool has_profile)
{
    if (!settings.recall_inject_enabled)
        return "";
    std::string query;
    // Searches from the newest step backwards and stops at the first task, so an older task does
    // not steer the recall. Later user messages are not considered, and with no task in the steps
    // the query stays empty.
    for (auto it = query_steps.rbegin(); it != query_steps.rend(); ++it)
        if (const auto* task = it->get_if<MemoryStep::Task>()) {
            query = task->task;
            break;
        }
    prompt::MemoryScope scope{run.ctx.services->data_dir, run.ctx.config.working_dir, run.ctx.config.channel,
                              run.ctx.config.without_workspace};
    return prompt::memories_block(scope, settings, query, has_profile);
}

}  // namespace

// Takes the broken-down time as an argument, so the result depends on nothing but its input and
// can be checked with a fixed date.
std::string date_block(const std::tm& local)
{
    char gregorian[128];
    size_t n = std::strftime(gregorian, sizeof gregorian, "%Y-%m-%d %H:%M:%S %A (ISO %Y-%m-%dT%H:%M:%S%z)", &local);
    // std::tm counts years from 1900 and months from 0, while chrono expects the calendar numbers:
    // tm_year 125 and tm_mon 2 become 2025 and March.
    auto ymd = std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                           std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(local.tm_mday)));
    // std::tm allows a leap second, tm_sec 60. It is lowered to 59 for the Jalali line, while the
    // Gregorian line shows the field as it is.
    auto naive = jalali::NaiveDateTime::from_fields(ymd, static_cast<uint32_t>(local.tm_hour),
                                                    static_cast<uint32_t>(local.tm_min),
                                                    static_cast<uint32_t>(std::min(local.tm_sec, 59)));
    return "\nCURRENT DATE AND TIME (authoritative, use this instead of your training data):\n  Gregorian: " +
           std::string(gregorian, n) + "\n  " + jalali::jalali_from_datetime(naive) + "\n";
}

std::string current_date_block()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would share one static buffer between
    // threads.
    localtime_r(&now, &local);
    return date_block(local);
}

std::vector<ChatRequestMessage> render_history(const MemorySteps& history)
{
    std::vector<ChatRequestMessage> out;
    // Two messages per step is a starting size, not a limit; a step with many tool calls makes the
    // vector grow.
    out.reserve(history.size() * 2);
    for (const auto& step : history)
        render_step(step, out);
    return out;
}

// steps is what gets rendered, query_steps just supplies the task for the recall, so a caller can
// send a shortened history and still recall by the full one. The message order is fixed: system,
// history, closing. generate_step may add its directive behind the closing message.
std::vector<ChatRequestMessage> AgentRun::build_messages_parts(const MemorySteps& steps,
                                                               const MemorySteps& query_steps)
{
    // The persona switched to during this turn, as it is now.
    std::optional<AutoPersona> persona = ctx.auto_persona ? ctx.auto_persona->get() : std::nullopt;

    // System message: the prompt, then the hint blocks.
    const bool persian = ctx.services && prompt::user_language_is_persian(*ctx.services);
    std::string system = prompt::build_system_prompt(prompt_options(*this, persian), ctx.agent_name);
    // Guards every later use of the memory settings. The helpers for profile and recall need the
    // services, so this must stay false when there are none.
    const bool memory = ctx.config.memory_on && ctx.services;
    stores::MemorySettings memory_settings;
    // Copied out once, so the profile and the recall of one request follow the same settings even
    // if they are changed meanwhile.
    if (memory)
        memory_settings = ctx.services->settings().lock()->settings().memory;
    if (ctx.services && ctx.services->skills_for_company) {
        Json skills = ctx.services->skills_for_company(run_company()).list_json();
        system += prompt::skill_tools_system_hint(std::vector<Json>(skills.begin(), skills.end()));
    }
    if (ctx.services)
        system += prompt::channels_system_hint(*ctx.services);
    // The learned rules that apply to this agent (read afresh every call).
    system += wisdom::rules_system_hint(ctx.agent_name);
    // Kept as a variable of its own because the recall further down is told whether a profile was
    // found.
    std::string profile = memory ? profile_block(*this, memory_settings) : std::string();
    system += profile;

    std::vector<ChatRequestMessage> messages;
    messages.reserve(steps.size() * 2 + 2);
    messages.push_back(ChatRequestMessage::simple("system", std::move(system)));
    for (const auto& step : steps)
        render_step(step, messages);

    std::string closing = current_date_block();
    if (memory)
        closing += recalled_memories(*this, query_steps, memory_settings, !profile.empty());
    if (persona)
        closing += prompt::persona_override_block(persona->name, persona->mode, persona->directives);
    if (!mcp_still_connecting.empty())
        closing += fmt::format("\n\nThe MCP servers {} were still connecting when this turn began: their tools are "
                               "not available in this turn. Tell the user so if the task needs them.",
                               fmt::join(mcp_still_connecting, ", "));
    if (!unicode_blank(closing))
        messages.push_back(ChatRequestMessage::simple("user", std::move(closing)));
    return messages;
}

// For callers that want the complete message list of a run without telling history and recall
// source apart.
std::vector<ChatRequestMessage> build_messages(AgentRun& run, const MemorySteps& steps)
{
    return run.build_messages_parts(steps, steps);
}

}  // namespace pelunox::agent
