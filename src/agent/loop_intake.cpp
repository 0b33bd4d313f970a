// Intake of a step's complete output and the branches that finish without
// executing anything: the native final answer, the final-answer marker, the
// classification of a text answer (code action, tool call written as JSON,
// prose, reasoning only, nothing usable).

#include <algorithm>

#include "agent/agent_text.hpp"
#include "agent/code/code_debug_harness.hpp"
#include "agent/code/code_step.hpp"
#include "agent/loop_state.hpp"
#include "agent/output/output_code.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/run_parts.hpp"
#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "executor/ast.hpp"
#include "executor/parser.hpp"

namespace pelunox::agent::loop {

namespace asio = boost::asio;

namespace {

Json parse_arguments(const std::string& text)
{
    Json v = Json::parse(text, nullptr, false);
    if (v.is_discarded())
        return Json::object();
    return v;
}

// Persists the parts of a final step and the usage totals; returns the text.
asio::awaitable<RunResult> finish_with(AgentRun& run, std::vector<Json> parts, std::string answer)
{
    run.finishing = true;
    co_await run.persist_parts(std::move(parts), answer);
    co_await run.persist_message_usage(run.usage_totals);
    co_return std::move(answer);
}

// A native final_answer call. In debug mode the answer is verified first,
// and a rejected one sends the agent back to work.
asio::awaitable<Ending> native_final_answer(AgentRun& run, const LoopState& st, const llm::ToolCallRef& call,
                                            const std::string& text, const std::string& reasoning)
{
    Json args = parse_arguments(call.arguments);
    std::string answer = optional_string_member(args, "answer").value_or("");
    std::string final_text;
    if (!unicode_blank(answer)) {
        final_text = answer;
    } else {
        auto split = streaming::split_final_answer_marker(streaming::clean_narration(text));
        std::string_view before = unicode_trim(split.prose);
        if (!before.empty())
            final_text = std::string(before);
        else if (split.answer)
            final_text = std::string(unicode_trim(*split.answer));
    }
    if (unicode_blank(final_text))
        final_text = std::string(kEmptyAnswerText);
    if (auto status = optional_string_member(args, "status"))
        run.ctx.run_status->set(*status);

    std::vector<Json> parts;
    if (st.debug) {
        harness::CheckOutcome check = co_await st.debug->check_final(final_text);
        if (check.retry) {
            run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::UserMessage{check.text}); });
            co_return std::nullopt;
        }
        final_text = std::move(check.text);
    } else if (std::string_view t = unicode_trim(reasoning); !t.empty()) {
        parts.push_back(reasoning_part(st.step, t));
    }
    parts.push_back(text_part(st.step, final_text));
    co_return co_await finish_with(run, std::move(parts), std::move(final_text));
}

// A final answer written with the marker (in the reasoning or in the prose):
// the text before it as a reasoning part, the answer as the text part. A
// blank answer gets the empty-answer text, as on every final-answer path.
asio::awaitable<RunResult> marker_final_answer(AgentRun& run, const LoopState& st, std::string_view before,
                                               std::string answer)
{
    if (unicode_blank(answer))
        answer = std::string(kEmptyAnswerText);
    std::vector<Json> parts;
    if (std::string_view t = unicode_trim(before); !t.empty())
        parts.push_back(reasoning_part(st.step, t));
    parts.push_back(text_part(st.step, answer));
    co_return co_await finish_with(run, std::move(parts), std::move(answer));
}

// A step whose text held nothing usable while its reasoning did: recorded,
// and the loop goes on.
asio::awaitable<void> reasoning_only_step(AgentRun& run, const LoopState& st, const StepOutput& out,
                                          std::string reasoning)
{
    std::string signature = reasoning_signature_for(out, reasoning);
    std::vector<Json> parts;
    parts.push_back(reasoning_part(st.step, reasoning));
    co_await run.persist_parts(std::move(parts), "");
    co_await run.persist_message_usage(run.usage_totals);
    run.memory->with([&](MemorySteps& steps) {
        steps.push_back(
            MemoryStep::Action{st.step, "", "", "", false, std::move(reasoning), {}, std::move(signature)});
    });
}

// Whether an expression calls anything (a call can act; nothing else can).
bool has_call(const executor::Expr& e)
{
    using namespace executor::expr;
    if (e.is<Call>())
        return true;
    if (const auto* l = e.as<List>())
        return std::any_of(l->elements.begin(), l->elements.end(), has_call);
    if (const auto* t = e.as<Tuple>())
        return std::any_of(t->elements.begin(), t->elements.end(), has_call);
    if (const auto* d = e.as<Dict>())
        return std::any_of(d->entries.begin(), d->entries.end(),
                           [](const executor::DictEntry& en) { return has_call(en.key) || has_call(en.value); });
    if (const auto* a = e.as<Attribute>())
        return has_call(*a->value);
    if (const auto* x = e.as<Index>())
        return has_call(*x->value) || has_call(*x->index);
    if (const auto* b = e.as<BinOp>())
        return has_call(*b->left) || has_call(*b->right);
    if (const auto* u = e.as<UnaryOp>())
        return has_call(*u->operand);
    if (const auto* c = e.as<Compare>())
        return has_call(*c->left) || has_call(*c->right);
    if (const auto* b = e.as<BoolOp>())
        return has_call(*b->left) || has_call(*b->right);
    if (const auto* i = e.as<IfExpr>())
        return has_call(*i->cond) || has_call(*i->then) || has_call(*i->orelse);
    // An f-string may call inside its fields.
    return e.is<FStr>();
}

// Whether a text that parses as a program is no action at all: written
// without code markup, and nothing but expressions that call nothing -- a
// one-word or numeric answer ("Done", "42"), or a tool call written as a
// JSON object (a dict display to the interpreter). Such text is read as
// prose or as a tool call, never run.
bool inert_program(std::string_view text, std::string_view code)
{
    if (text.find("```") != std::string_view::npos)
        return false;
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("<code") != std::string::npos)
        return false;
    auto program = executor::parser::parse_code(code);
    if (!program || program->empty())
        return false;
    for (const executor::Stmt& s : *program) {
        const auto* e = s.as<executor::stmt::ExprStmt>();
        if (!e || has_call(e->expr))
            return false;
    }
    return true;
}

// Nothing usable in the text: a reasoning-only step, or the end.
asio::awaitable<Ending> nothing_in_text(AgentRun& run, const LoopState& st, const StepOutput& out,
                                        const std::string& thought, const std::string& parse_error)
{
    if (thought.empty())
        co_return RunResult(tl::unexpected(RunError::plain(parse_error)));
    co_await reasoning_only_step(run, st, out, thought);
    co_return std::nullopt;
}

// What a text answer means.
asio::awaitable<Ending> classify_text(AgentRun& run, LoopState& st, const StepOutput& out,
                                      const std::string& reasoning)
{
    const std::string& text = out.text;
    const std::string thought(unicode_trim(reasoning));

    auto code = streaming::parse_code_blobs(text);
    if (code && !inert_program(text, *code)) {
        CodeSource source{streaming::fix_final_answer_code(*code), false, std::nullopt};
        co_return co_await code_action_step(run, st, out, reasoning, std::move(source));
    }
    const std::string parse_error =
        code ? "Your code snippet is invalid, because the pattern <code> was not found in it. Here is your code "
               "snippet:\n" + text + "\nMake sure to include code with the correct pattern."
             : code.error().message();

    std::string prose_source;
    auto recovery = streaming::try_json_tool_call_recovery(text, run.plugin_tools);
    if (auto* call = std::get_if<streaming::JsonRecoveryCall>(&recovery)) {
        CodeSource source{call->code, true, std::make_pair(call->start, call->end)};
        co_return co_await code_action_step(run, st, out, reasoning, std::move(source));
    }
    if (const auto* obj = std::get_if<streaming::JsonRecoveryNotACall>(&recovery)) {
        // The text around an object that is not a tool call.
        size_t start = std::min(obj->start, text.size());
        size_t end = std::clamp(obj->end, start, text.size());
        std::string around = text.substr(0, start) + text.substr(end);
        around = streaming::strip_code_tags(around);
        std::string cleaned(unicode_trim(streaming::clean_narration(around)));
        if (cleaned.empty())
            co_return co_await nothing_in_text(run, st, out, thought, parse_error);
        cleaned = std::string(unicode_trim(streaming::clean_narration(cleaned)));
        if (cleaned.empty())
            co_return co_await nothing_in_text(run, st, out, thought, parse_error);
        // What is left is read like any prose answer.
        prose_source = std::move(cleaned);
    } else {
        prose_source = streaming::clean_narration(text);
        if (unicode_blank(prose_source))
            co_return co_await nothing_in_text(run, st, out, thought, parse_error);
    }

    auto split = streaming::split_final_answer_marker(unicode_trim(prose_source));
    std::string prose(unicode_trim(split.prose));
    if (split.answer)
        co_return co_await marker_final_answer(run, st, prose, std::move(*split.answer));
    if (prose.empty())
        co_return co_await nothing_in_text(run, st, out, thought, parse_error);
    co_return co_await prose_step(run, st, std::move(prose), reasoning, reasoning_signature_for(out, reasoning),
                                  parse_error);
}

}  // namespace

asio::awaitable<Ending> handle_output(AgentRun& run, LoopState& st, const StepOutput& out)
{
    auto split = streaming::split_final_answer_marker(out.reasoning);
    std::string reasoning = std::move(split.prose);

    if (run.ctx.interrupt.cancelled()) {
        co_await run.persist_interrupted_step(out.text, reasoning, out.usage, st.step);
        co_return interrupted();
    }

    add_usage(run.usage_totals, out.usage);
    RequestStats stats = run.request_stats.get();
    run.log_cache_telemetry(st.step, out.usage, stats);
    run.ctx.last_input_tokens->store(out.usage.input);

    if (!out.tool_calls.empty()) {
        auto fa = std::find_if(out.tool_calls.begin(), out.tool_calls.end(),
                               [](const llm::ToolCallRef& c) { return c.name == "final_answer"; });
        if (fa != out.tool_calls.end())
            co_return co_await native_final_answer(run, st, *fa, out.text, reasoning);

        std::vector<Json> parts;
        if (std::string_view t = unicode_trim(reasoning); !t.empty())
            parts.push_back(reasoning_part(st.step, t));
        std::string narration = streaming::clean_narration(unicode_trim(out.text));
        if (std::string_view n = unicode_trim(narration); !n.empty())
            parts.push_back(text_part(st.step, n));
        co_return co_await tool_call_step(run, st, out, reasoning, std::move(parts));
    }

    if (split.answer)
        co_return co_await marker_final_answer(run, st, reasoning, std::move(*split.answer));

    if (!out.provider_blocks.empty())
        co_await run.persist_provider_blocks(out.provider_blocks);
    co_return co_await classify_text(run, st, out, reasoning);
}

}  // namespace pelunox::agent::loop
