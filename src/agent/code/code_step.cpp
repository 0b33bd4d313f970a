#include "agent/code/code_step.hpp"

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/code/code_debug_harness.hpp"
#include "agent/output/output_code.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/run_parts.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "executor/exec.hpp"
#include "models/part_kind.hpp"
#include "regex/regex.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

namespace parts {

namespace {

struct FilePattern {
    const char* tool;
    const char* pattern;
};

constexpr FilePattern kFilePatterns[] = {
    {"write_file", R"((?m)write_file\s*\(\s*["']([^"']+)["'])"},
    {"edit_file", R"((?m)edit_file\s*\(\s*["']([^"']+)["'])"},
    {"append_to_file", R"((?m)append_to_file\s*\(\s*["']([^"']+)["'])"},
    {"fs", R"((?m)fs\s*\(\s*operation\s*=\s*["']append["']\s*,\s*path\s*=\s*["']([^"']+)["'])"},
};

const regex::Regex& command_re()
{
    static const regex::Regex re = regex::Regex::must(R"((?s)run_bash\s*\(\s*(?:command\s*=\s*)?["']([^"']{0,200}))");
    return re;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace

std::vector<Json> running_parts_for_code(std::string_view code)
{
    std::vector<Json> out;
    if (auto m = command_re().find(code)) {
        std::string preview(m->group(1).value_or(""));
        preview = replace_all(std::move(preview), "\\n", " ");
        preview = replace_all(std::move(preview), "\\\"", "\"");
        std::string_view trimmed = unicode_trim(preview);
        if (!trimmed.empty()) {
            Json p = Json::object();
            p["type"] = models::to_string(models::PartKind::Tool);
            p["id"] = "running-run-bash";
            p["name"] = "run_bash";
            p["state"] = "running";
            p["input"] = Json{{"command", std::string(trimmed)}};
            out.push_back(std::move(p));
        }
    }
    for (const auto& fp : kFilePatterns) {
        // The patterns are built for each call: a few short scans per code action.
        const regex::Regex re = regex::Regex::must(fp.pattern);
        auto m = re.find(code);
        if (!m)
            continue;
        std::string path(m->group(1).value_or(""));
        if (unicode_blank(path))
            continue;
        std::string dashed = replace_all(fp.tool, "_", "-");
        Json p = Json::object();
        p["type"] = models::to_string(models::PartKind::Tool);
        p["id"] = "running-" + dashed + "-" + path;
        p["name"] = fp.tool;
        p["state"] = "running";
        p["input"] = Json{{"path", path}};
        p["file"] = path;
        out.push_back(std::move(p));
    }
    return out;
}

void emit_running_for_code(services::TurnServices& app, std::string_view session_id, std::string_view message_id,
                           std::string_view agent_name, std::string_view code)
{
    for (Json& p : running_parts_for_code(code))
        events::emit_message_part(app.events, session_id, message_id, tag_part(std::move(p), agent_name, &app));
}

std::vector<Json> step_to_parts(std::string_view code, std::string_view observation, bool is_final, uint64_t step,
                                const std::optional<std::string>& reasoning,
                                const std::optional<std::string>& narration, const std::optional<std::string>& answer,
                                DiffBox* diffs, std::string_view agent_name, const services::TurnServices* services)
{
    std::vector<Json> out;
    if (!is_final && narration && !unicode_blank(*narration))
        out.push_back(text_part(step, unicode_trim(*narration)));
    if (reasoning && !unicode_blank(*reasoning)) {
        std::string before = streaming::split_final_answer_marker(*reasoning).prose;
        if (!unicode_blank(before))
            out.push_back(reasoning_part(step, unicode_trim(before)));
    }
    if (is_final) {
        if (answer && !unicode_blank(*answer))
            out.push_back(text_part(step, unicode_trim(*answer)));
    } else {
        if (diffs) {
            size_t index = 0;
            for (Json& diff : diffs->drain()) {
                if (diff.is_object())
                    diff["id"] = index == 0 ? fmt::format("diff-{}", step) : fmt::format("diff-{}-{}", step, index);
                ++index;
                out.push_back(std::move(diff));
            }
        }
        if (!unicode_blank(code)) {
            Json r = Json::object();
            r["type"] = models::to_string(models::PartKind::ToolResult);
            r["id"] = fmt::format("tool-{}", step);
            r["title"] = code.find("run_bash(") != std::string_view::npos ? "Bash Output" : "Tool Result";
            r["code"] = std::string(unicode_trim(code));
            r["output"] = std::string(observation);
            out.push_back(std::move(r));
        }
    }
    for (Json& p : out)
        p = tag_part(std::move(p), agent_name, services);
    return out;
}

}  // namespace parts

namespace loop {

namespace {

// Images the tools queued during the code action, in queue order.
std::vector<std::string> take_images(AgentRun& run)
{
    std::vector<std::string> images;
    if (const auto& t = run.ctx.code_tools)
        for (auto& [label, url] : t->take_pending_images())
            images.push_back(std::move(url));
    if (run.ctx.tools)
        for (auto& img : run.ctx.tools->take_pending_images())
            images.push_back(std::move(img.data_url));
    return images;
}

}  // namespace

Json text_part_with_id(std::string id, std::string_view text)
{
    Json p = Json::object();
    p["type"] = models::to_string(models::PartKind::Text);
    p["id"] = std::move(id);
    p["text"] = std::string(text);
    return p;
}

CodeObservation observe_code(const Result<executor::CodeOutput>& outcome,
                             std::string_view step_text)
{
    CodeObservation o;
    if (!outcome) {
        o.observation = "Execution error: " + outcome.error().message();
        o.display = o.observation;
        o.answer = o.display;
        return o;
    }
    const executor::CodeOutput& out = *outcome;
    o.display = out.answer.to_display();
    o.is_final = out.is_final;
    o.observation = "Execution logs:\n" + out.output;
    if (!o.is_final)
        o.observation += "\nLast output from code snippet:\n" + o.display;
    if (o.is_final)
        o.status = out.status;

    if (!o.is_final || !unicode_blank(o.display)) {
        o.answer = o.display;
    } else {
        auto split = streaming::split_final_answer_marker(streaming::strip_code_block(step_text));
        std::string_view prose = unicode_trim(split.prose);
        if (!prose.empty())
            o.answer = std::string(prose);
        else if (split.answer && !unicode_blank(*split.answer))
            o.answer = std::string(unicode_trim(*split.answer));
        else
            o.answer = o.display;
    }
    return o;
}

asio::awaitable<Ending> verify_and_end(AgentRun& run, LoopState& st, std::string answer)
{
    if (!st.debug)
        co_return RunResult(std::move(answer));
    harness::CheckOutcome check = co_await st.debug->check_final(answer);
    if (check.retry) {
        run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::UserMessage{check.text}); });
        co_return std::nullopt;
    }
    // The verification note is stored with the answer: the answer's own part
    // of this step is already stored, so the note gets a part of its own.
    std::string note = check.text.substr(std::min(answer.size(), check.text.size()));
    std::vector<Json> parts;
    parts.push_back(text_part_with_id(fmt::format("verify-{}", st.step), unicode_trim(note)));
    co_await run.persist_parts(std::move(parts), check.text);
    co_return RunResult(std::move(check.text));
}

asio::awaitable<Ending> code_action_step(AgentRun& run, LoopState& st, const StepOutput& out,
                                         const std::string& reasoning, CodeSource source)
{
    const std::string& code = source.code;
    if (run.ctx.services)
        parts::emit_running_for_code(*run.ctx.services, run.ctx.session_id, run.ctx.message_id,
                                     run.ctx.agent_name, code);

    auto outcome = co_await run.execute_code(code);
    CodeObservation obs = observe_code(outcome, out.text);
    if (obs.status)
        run.ctx.run_status->set(*obs.status);
    std::vector<std::string> images = take_images(run);

    // The step in working memory.
    run.memory->with([&](MemorySteps& steps) {
        steps.push_back(MemoryStep::Action{st.step, out.text, code, obs.observation, obs.is_final, reasoning, images,
                                           reasoning_signature_for(out, reasoning)});
        if (code.find("ask_user") != std::string::npos &&
            obs.observation.find("User has answered") != std::string::npos)
            steps.push_back(MemoryStep::UserMessage{std::string(kAnsweredContinuation)});
    });

    // Its stored parts.
    std::optional<std::string> thought;
    if (!unicode_blank(reasoning))
        thought = reasoning;
    std::optional<std::string> final_answer;
    if (obs.is_final)
        final_answer = obs.answer;
    std::vector<Json> parts =
        parts::step_to_parts(code, obs.observation, obs.is_final, st.step, thought, std::nullopt, final_answer,
                             run.diffs.get(), run.ctx.agent_name, run.ctx.services.get());
    if (source.from_json && source.span && !obs.is_final) {
        auto [start, end] = *source.span;
        if (start <= end && end <= out.text.size()) {
            std::string narration = out.text.substr(0, start) + out.text.substr(end);
            narration = streaming::strip_code_tags(narration);
            narration = std::string(unicode_trim(streaming::clean_narration(narration)));
            if (!narration.empty())
                parts.insert(parts.begin(),
                             tag_part(text_part(st.step, narration), run.ctx.agent_name, run.ctx.services.get()));
        }
    }
    co_await run.persist_parts(std::move(parts), obs.answer);
    // Every code-action step stores the usage so far.
    co_await run.persist_message_usage(run.usage_totals);
    notify_step_callbacks(run);

    if (obs.is_final) {
        std::string answer = obs.answer;
        if (unicode_blank(answer)) {
            answer = std::string(kEmptyAnswerText);
            std::vector<Json> p;
            p.push_back(text_part(st.step, answer));
            co_await run.persist_parts(std::move(p), answer);
        }
        co_return co_await verify_and_end(run, st, std::move(answer));
    }

    if (st.final_step) {
        std::string answer = streaming::clean_narration(out.text);
        if (unicode_blank(answer))
            answer = st.stall_reason ? fmt::format(fmt::runtime(kStalledTemplate), *st.stall_reason)
                                     : std::string(kLastStepText);
        std::vector<Json> p;
        p.push_back(text_part(st.step, answer));
        co_await run.persist_parts(std::move(p), answer);
        co_await run.persist_message_usage(run.usage_totals);
        co_return co_await verify_and_end(run, st, std::move(answer));
    }

    std::string summary = "Code action: " + truncate_chars(code, 300) + "\nObservation: " +
                          truncate_chars(obs.observation, 400);
    std::optional<MemoryStep> last =
        run.memory->with([](const MemorySteps& steps) { return loop_control::last_executed_step(steps); });
    if (last) {
        Review verdict =
            co_await control_step(run, *last, std::move(summary), st.tracker, st.steer_count, st.stall_reason, st.step);
        if (auto note = apply_review(std::move(verdict), st.step, st.wrap_up))
            run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::UserMessage{std::move(*note)}); });
    }
    co_return std::nullopt;
}

}  // namespace loop

}  // namespace pelunox::agent
