#include "agent/exec/exec_turn_tools.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_computer.hpp"
#include "agent/exec/exec_blocking.hpp"
#include "agent/exec/exec_browser.hpp"
#include "agent/exec/exec_channel.hpp"
#include "agent/exec/exec_download.hpp"
#include "agent/exec/exec_lesson.hpp"
#include "agent/exec/exec_mcp.hpp"
#include "agent/exec/exec_persona.hpp"
#include "agent/exec/exec_plugin.hpp"
#include "agent/exec/exec_routes.hpp"
#include "agent/exec/exec_sidebar.hpp"
#include "agent/run_parts.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "models/part_kind.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "tools/media.hpp"
#include "tools/skill_tool.hpp"
#include "tools/web.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSkillOps = "load,call,embed,output,status,publish";

std::string parse_failure(const llm::ToolCallRef& call)
{
    return fmt::format("The tool call `{}` was NOT executed: its arguments were not valid JSON and could not be "
                       "repaired (start of what was received: {}). Send the tool call again with "
                       "properly-formatted JSON arguments.",
                       call.name, quoted_literal(first_chars(call.arguments, 120)));
}

std::optional<std::array<std::string_view, 3>> speech_args(std::string_view name)
{
    // kind, input member, extra member
    if (name == "text_to_speech")
        return std::array<std::string_view, 3>{"tts", "text", "voice"};
    if (name == "ocr_image")
        return std::array<std::string_view, 3>{"ocr", "image_url", ""};
    if (name == "transcribe_audio")
        return std::array<std::string_view, 3>{"asr", "audio_url", ""};
    if (name == "generate_image")
        return std::array<std::string_view, 3>{"image_generation", "prompt", "size"};
    return std::nullopt;
}

class ExecTurnTools : public TurnTools {
public:
    ExecTurnTools(tools::Tools base, TurnToolsOptions options)
        : base_(std::move(base)), options_(std::move(options))
    {
        if (!options_.auto_persona)
            options_.auto_persona = std::make_shared<Locked<std::optional<AutoPersona>>>();
        if (!base_.pending_images_mu)
            base_.pending_images_mu = std::make_shared<std::mutex>();
        if (!base_.pending_images)
            base_.pending_images = std::make_shared<tools::PendingImages>();
    }

    void set_diff_box(std::shared_ptr<DiffBox> box) override
    {
        std::lock_guard lock(mu_);
        base_.diffs = std::move(box);
    }

    void set_interrupt(CancelToken flag) override
    {
        std::lock_guard lock(mu_);
        interrupt_ = std::move(flag);
    }

    asio::awaitable<ToolOutcome> exec_native_tool(ToolCallEnv env, llm::ToolCallRef call) override
    {
        tools::Tools copy;
        CancelToken turn_flag;
        {
            std::lock_guard lock(mu_);
            copy = base_;
            turn_flag = interrupt_ ? *interrupt_ : env.interrupt;
        }
        return dispatch(std::move(copy), turn_flag, options_, std::move(env), std::move(call));
    }

    std::vector<PendingImage> take_pending_images() override
    {
        std::vector<PendingImage> out;
        for (auto& [label, url] : base_.take_pending_images())
            out.push_back(PendingImage{std::move(label), std::move(url)});
        return out;
    }

private:
    // Everything a call uses is owned by its frame: the call may outlive the
    // turn when an interrupt abandons it.
    static asio::awaitable<ToolOutcome> dispatch(tools::Tools tools, CancelToken flag, TurnToolsOptions options,
                                                 ToolCallEnv env, llm::ToolCallRef call)
    {
        if (flag.cancelled() || env.interrupt.cancelled())
            co_return text_only("Agent interrupted.");
        auto parsed = args::parse_tool_args(call.arguments);
        if (!parsed)
            co_return text_only(parse_failure(call));
        Json a = std::move(*parsed);
        const std::string& name = call.name;

        if (name == "skill")
            co_return co_await skill(std::move(env), std::move(a));
        if (name == "ask_user")
            co_return co_await ask_user(std::move(tools), std::move(options), std::move(env), std::move(a));
        if (name == "memory" && !env.config.memory_on)
            co_return text_only("Error: the memory system is disabled for this session (enabled_memory is off). "
                                "Continue without stored memories.");

        if (env.diffs)
            tools.diffs = env.diffs;
        // The copy's interrupt flag follows the turn's.
        auto stop = std::make_shared<std::atomic<bool>>(tools.interrupted());
        CancelScope relay(flag, [stop] { stop->store(true); });
        tools.interrupt = stop;

        std::optional<exec::Route> route = exec::core_route(name, a);
        if (!route)
            route = exec::group_route(name, a, env.agent_name);
        if (route) {
            if (auto* refusal = std::get_if<std::string>(&*route))
                co_return text_only(std::move(*refusal));
            exec::Job job = std::get<exec::Job>(std::move(*route));
            auto shared = std::make_shared<const tools::Tools>(std::move(tools));
            std::function<std::string()> body = [shared, run = std::move(job.body)] { return run(*shared); };
            std::string out = co_await exec::run_blocking(std::move(job.label), std::move(body));
            co_return text_only(std::move(out));
        }
        if (name == "channel") {
            // The operations the room route leaves to the channel tool.
            std::string operation = exec::family_operation(a);
            exec::QuestionTurn turn{options.questions, env.services};
            std::string out =
                co_await exec::channel_route(std::move(tools), std::move(operation), std::move(a), std::move(turn));
            co_return text_only(std::move(out));
        }
        if (name == "switch_persona") {
            prompt::PersonaSwitchContext pc{env.services, env.session_id, env.message_id, env.agent_name,
                                            options.auto_persona, env.config.auto_mode};
            std::function<std::string()> body = [pc, a] { return prompt::switch_persona_core(a, pc); };
            std::string out = co_await exec::run_blocking("switch_persona", std::move(body));
            co_return text_only(std::move(out));
        }
        if (name == "learn_lesson") {
            std::shared_ptr<services::TurnServices> svc = env.services;
            std::string agent = env.agent_name;
            std::function<std::string()> body = [svc, agent, a] {
                return exec::learn_lesson_route(svc.get(), agent, a);
            };
            std::string out = co_await exec::run_blocking("learn_lesson", std::move(body));
            co_return text_only(std::move(out));
        }
        if (name == "search_web") {
            std::string query = args::get_tool_arg(a, "query");
            std::string out =
                co_await tools::search_web(std::move(query), env.services ? env.services->context7 : nullptr);
            co_return text_only(std::move(out));
        }
        if (name == "web_fetch") {
            std::string url = args::get_tool_arg(a, "url");
            std::string out = co_await tools::web_fetch(std::move(url));
            co_return text_only(std::move(out));
        }
        if (name == "computer") {
            std::string operation = exec::family_operation(a);
            exec::ComputerTurn turn{options.questions, env.services, flag};
            std::string out =
                co_await exec::computer_route(std::move(tools), std::move(operation), std::move(a), std::move(turn));
            co_return text_only(std::move(out));
        }
        if (name == "browser") {
            // The rule that offers the tool's headless wording (without the
            // handoff) when the tool list is made: the process's surface.
            const models::Surface surface =
                env.services ? env.services->surface.get() : models::Surface(models::Surface::desktop);
            bool headless = env.config.headless_browser || surface != models::Surface::desktop;
            auto browsing = exec::browser_route(std::move(tools), std::move(a), headless);
            std::string out = co_await std::move(browsing);
            co_return text_only(std::move(out));
        }
        if (name == "sidebar_tab") {
            auto tab_call = exec::sidebar_tab_route(std::move(tools), std::move(a));
            std::string out = co_await std::move(tab_call);
            co_return text_only(std::move(out));
        }
        if (name == "media") {
            std::string operation = exec::family_operation(a);
            tools::media::Params params = tools::media::params_from_json(a);
            std::string out = co_await tools::media::run(std::move(tools), std::move(operation), std::move(params));
            co_return text_only(std::move(out));
        }
        if (name == "download_file") {
            std::string out = co_await exec::download_route(std::move(tools), std::move(a));
            co_return text_only(std::move(out));
        }
        if (exec::is_unavailable_tool(name))
            co_return text_only(exec::unavailable_text(name));
        if (name.starts_with("mcp_"))
            co_return text_only(
                co_await exec::mcp_route(env.services ? env.services->mcp : nullptr, name, std::move(a), flag));
        if (exec::is_plugin_tool(env.services.get(), name)) {
            std::shared_ptr<plugins::PluginManager> manager = exec::plugin_manager(env.services.get());
            std::string out = co_await exec::run_plugin_tool(std::move(manager), name, std::move(a), tools);
            co_return text_only(std::move(out));
        }
        std::optional<std::array<std::string_view, 3>> speech = speech_args(name);
        if (speech) {
            std::string kind((*speech)[0]);
            std::string input = args::get_tool_arg(a, (*speech)[1]);
            std::string extra = (*speech)[2].empty() ? std::string() : args::get_tool_arg(a, (*speech)[2]);
            auto media_tools = std::make_shared<const tools::Tools>(std::move(tools));
            ToolOutcome out = co_await AgentRun::run_speech(env.services, env.config.provider_id, env.config.model,
                                                            std::move(kind), std::move(input), std::move(extra),
                                                            std::move(media_tools));
            co_return out;
        }
        co_return text_only("Unknown tool: " + name);
    }

    // The skill route: the operation, trimmed and lower-cased, names one of
    // the skill tool's six operations; the whole argument object goes on.
    static asio::awaitable<ToolOutcome> skill(ToolCallEnv env, Json a)
    {
        std::string op(unicode_trim(args::get_tool_arg(a, "operation")));
        for (char& c : op)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!tools::is_skill_operation(op))
            co_return text_only(fmt::format("Error: skill requires 'operation' \u2014 one of {}", kSkillOps));
        tools::SkillRunContext ctx{env.session_id, env.message_id, env.agent_name, env.company_id, env.services};
        tools::SkillToolAnswer answer = co_await tools::run_skill_tool("skill_" + op, std::move(a), std::move(ctx));
        co_return ToolOutcome{std::move(answer.text), std::move(answer.part)};
    }

    static asio::awaitable<ToolOutcome> ask_user(tools::Tools tools, TurnToolsOptions options, ToolCallEnv env,
                                                 Json a)
    {
        std::string question = args::get_tool_arg(a, "question");
        std::vector<std::string> choices;
        if (a.is_object() && a.contains("options") && a.at("options").is_array())
            for (const auto& o : a.at("options"))
                if (o.is_string())
                    choices.push_back(o.get<std::string>());

        std::optional<std::vector<std::string>> answers;
        std::string part_id;
        if (options.questions && env.services) {
            auto result = co_await options.questions->ask(env.session_id, question, choices, env.message_id, "ask",
                                                          *env.services);
            part_id = result.part_id;
            if (result.outcome)
                answers = *result.outcome;
        } else if (tools.questions && *tools.questions) {
            auto ask = tools.questions;
            auto shared = std::make_shared<std::optional<std::vector<std::string>>>();
            std::function<std::string()> body = [ask, shared, question, choices] {
                *shared = (*ask)(question, choices, "ask");
                return std::string();
            };
            co_await exec::run_blocking("ask_user", std::move(body));
            answers = std::move(*shared);
            part_id = "question-" + stores::new_id();
        } else {
            co_return text_only("Error: questions cannot be asked in this turn.");
        }

        // The user's answer hands the browser back when this session had
        // handed it over.
        if (answers)
            tools.end_handoff();
        std::string joined;
        if (answers)
            for (const auto& s : *answers)
                joined += (joined.empty() ? "" : ", ") + s;
        bool answered = answers && !answers->empty();
        std::string observation =
            answered ? fmt::format("User has answered your question \"{}\" with: {}", question, joined)
                     : std::string("The user dismissed the question. Ask them again or adjust your approach.");
        Json part = Json::object();
        part["type"] = models::to_string(models::PartKind::Question);
        part["id"] = part_id;
        part["question"] = question;
        part["answer"] = answered ? joined : std::string("Dismissed");
        part["state"] = "answered";
        part["kind"] = "ask";
        co_return ToolOutcome{std::move(observation), tag_part(std::move(part), env.agent_name, env.services.get())};
    }

    std::mutex mu_;
    tools::Tools base_;
    TurnToolsOptions options_;
    std::optional<CancelToken> interrupt_;
};

}  // namespace

std::shared_ptr<TurnTools> make_turn_tools(tools::Tools base, TurnToolsOptions options)
{
    return std::make_shared<ExecTurnTools>(std::move(base), std::move(options));
}

}  // namespace pelunox::agent
