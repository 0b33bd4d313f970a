#include "agent/persist/persist_rebuild.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "agent/agent_text.hpp"
#include "agent/persist/persist_parts.hpp"
#include "agent/repetition_control.hpp"
#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/part_kind.hpp"

namespace pelunox::agent::memory_rebuild {

namespace {

bool has_type(const Json& part, std::string_view type)
{
    const std::string* t = string_member(part, "type");
    return t && *t == type;
}

struct Compaction {
    size_t position = 0;
    std::string summary;
    std::optional<std::string> tail_id;
    std::vector<uint64_t> summarized_steps;
};

// The compaction of the message at `pos`: its last compaction part, when
// its summary is not blank.
std::optional<Compaction> compaction_of(const models::Message& message, size_t pos)
{
    const auto& parts = message.parts;
    auto it = std::find_if(parts.rbegin(), parts.rend(), [](const Json& p) { return has_type(p, "compaction"); });
    if (it == parts.rend())
        return std::nullopt;
    const Json& part = *it;
    const std::string* summary = string_member(part, "summary");
    std::string_view trimmed = summary ? unicode_trim(*summary) : std::string_view{};
    if (trimmed.empty())
        return std::nullopt;
    Compaction c;
    c.position = pos;
    c.summary = std::string(trimmed);
    if (const std::string* tail = string_member(part, "tail_start_id"); tail && !tail->empty())
        c.tail_id = *tail;
    if (auto steps = part.find("summarized_steps"); steps != part.end() && steps->is_array())
        for (const Json& n : *steps) {
            if (n.is_number_unsigned())
                c.summarized_steps.push_back(n.get<uint64_t>());
            else if (n.is_number_integer() && n.get<int64_t>() >= 0)
                c.summarized_steps.push_back(static_cast<uint64_t>(n.get<int64_t>()));
        }
    return c;
}

// The newest compaction part with a summary that is not blank. Only the last
// compaction part of each message is considered.
std::optional<Compaction> newest_compaction(const std::vector<models::Message>& messages)
{
    for (size_t pos = messages.size(); pos-- > 0;)
        if (auto c = compaction_of(messages[pos], pos))
            return c;
    return std::nullopt;
}

// The same, looking only at the messages that hold a compaction part, as
// the list's measure of them marks them.
std::optional<Compaction> newest_compaction(const stores::MessageList& list)
{
    for (auto pos = list.last_marked(&message_history_size, list.size()); pos;
         pos = list.last_marked(&message_history_size, *pos))
        if (auto c = compaction_of(list[*pos], *pos))
            return c;
    return std::nullopt;
}

// What the parts of one step of an assistant message say, read in place.
struct StepAcc {
    struct Call {
        const std::string* id = nullptr;
        const std::string* name = nullptr;
        const Json* input = nullptr;
        const std::string* output = nullptr;
    };
    const std::string* text = nullptr;
    const std::string* reasoning = nullptr;
    std::vector<Call> calls;
    const std::string* code = nullptr;
    const std::string* output = nullptr;
    bool code_result = false;
};

std::string text_of(const std::string* s)
{
    return s ? *s : std::string();
}

std::string_view view_of(const std::string* s)
{
    return s ? std::string_view(*s) : std::string_view();
}

MemoryStep::Task task_of(const models::Message& m)
{
    MemoryStep::Task task;
    task.task = m.content;
    for (const Json& p : m.parts)
        if (has_type(p, "image"))
            if (const std::string* url = string_member(p, "dataUrl"))
                task.images.push_back(*url);
    return task;
}

void number_step(MemoryStep& step, uint64_t n)
{
    if (auto* a = step.get_if<MemoryStep::Action>())
        a->step = n;
    else if (auto* c = step.get_if<MemoryStep::ToolCalls>())
        c->step = n;
}

}  // namespace

namespace {

bool is_dropped(const std::optional<uint64_t>& n, const std::vector<uint64_t>& dropped)
{
    return n && std::find(dropped.begin(), dropped.end(), *n) != dropped.end();
}

using StepList = std::vector<std::pair<uint64_t, StepAcc>>;

// The parts of an assistant message by step number, in step order, into
// `steps` (emptied first, its room kept); parts whose step number is in
// `dropped` are left out.
StepList& steps_of_parts(const std::vector<Json>& parts, const std::vector<uint64_t>& dropped, StepList& steps)
{
    // By step number; a message holds a step or a few, its parts mostly in
    // order, so a short list looked through from its end serves.
    steps.clear();
    auto step_of = [&](uint64_t n) -> StepAcc& {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (it->first == n)
                return it->second;
        return steps.emplace_back(n, StepAcc{}).second;
    };
    for (const Json& p : parts) {
        const std::string* id = string_member(p, "id");
        std::optional<uint64_t> n = part_step_number(id ? std::string_view(*id) : std::string_view{});
        if (is_dropped(n, dropped))
            continue;
        if (!n)
            continue;
        StepAcc& acc = step_of(*n);
        const auto kind = models::part_kind(p);
        if (!kind)
            continue;
        if (*kind == models::PartKind::Text) {
            if (const std::string* t = string_member(p, "text"))
                acc.text = t;
        } else if (*kind == models::PartKind::Reasoning) {
            if (const std::string* t = string_member(p, "text"))
                acc.reasoning = t;
        } else if (*kind == models::PartKind::Tool) {
            auto input = p.find("input");
            acc.calls.push_back({id, string_member(p, "name"), input == p.end() ? nullptr : &*input,
                                 string_member(p, "output")});
        } else if (*kind == models::PartKind::ToolResult) {
            acc.code_result = true;
            if (const std::string* code = string_member(p, "code"))
                acc.code = code;
            if (const std::string* out = string_member(p, "output"))
                acc.output = out;
        }
    }
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return steps;
}

// The history text's size of the steps memory_steps_from_parts makes of an
// assistant message, without making them.
loop_control::HistorySize history_size_of_parts(const std::vector<Json>& parts, const std::string& content,
                                                const std::vector<uint64_t>& dropped, StepList& scratch)
{
    loop_control::HistorySize size;
    const loop_control::HistoryLineCounter count{size};
    bool any = false;
    for (const auto& [n, acc] : steps_of_parts(parts, dropped, scratch)) {
        if (!acc.calls.empty()) {
            any = true;
            for (const auto& call : acc.calls)
                loop_control::tool_history_line(view_of(call.name), view_of(call.output), count);
        } else if (acc.code_result) {
            any = true;
            loop_control::action_history_lines(view_of(acc.text), false, view_of(acc.code), view_of(acc.output), count);
        } else if (!unicode_blank(view_of(acc.text))) {
            any = true;
            loop_control::action_history_lines(view_of(acc.text), true, {}, {}, count);
        }
    }
    if (!any && !content.empty())
        loop_control::action_history_lines(content, true, {}, {}, count);
    return size;
}

}  // namespace

stores::MessageSize message_history_size(const models::Message& m)
{
    static const std::vector<uint64_t> kNone;
    loop_control::HistorySize size;
    if (m.role == "user") {
        if (!m.queued)
            loop_control::task_history_lines(m.content, loop_control::HistoryLineCounter{size});
    } else if (m.role == "assistant") {
        thread_local StepList scratch;
        size = history_size_of_parts(m.parts, m.content, kNone, scratch);
    }
    const bool compaction =
        std::any_of(m.parts.begin(), m.parts.end(), [](const Json& p) { return has_type(p, "compaction"); });
    return {size.chars, size.lines, compaction ? size_t{1} : size_t{0}};
}

MemorySteps memory_steps_from_parts(const std::vector<Json>& parts, const std::string& content,
                                    const std::vector<uint64_t>& dropped)
{
    MemorySteps out;
    StepList steps;
    for (auto& [n, acc] : steps_of_parts(parts, dropped, steps)) {
        if (!acc.calls.empty()) {
            MemoryStep::ToolCalls c;
            c.text = text_of(acc.text);
            c.tool_calls.reserve(acc.calls.size());
            c.observations.reserve(acc.calls.size());
            for (const auto& call : acc.calls) {
                std::string args = call.input ? call.input->dump() : std::string("{}");
                c.tool_calls.push_back(llm::ToolCallRef::make(*call.id, text_of(call.name), std::move(args)));
                c.observations.push_back(text_of(call.output));
            }
            c.reasoning = text_of(acc.reasoning);
            out.emplace_back(std::move(c));
        } else if (acc.code_result) {
            MemoryStep::Action a;
            a.model_output = text_of(acc.text);
            a.code = text_of(acc.code);
            a.observation = text_of(acc.output);
            a.reasoning = text_of(acc.reasoning);
            out.emplace_back(std::move(a));
        } else if (!unicode_blank(view_of(acc.text))) {
            MemoryStep::Action a;
            a.model_output = text_of(acc.text);
            a.reasoning = text_of(acc.reasoning);
            a.is_final = true;
            out.emplace_back(std::move(a));
        }
    }
    if (out.empty() && !content.empty()) {
        std::vector<Json> used;
        for (const Json& p : parts) {
            const std::string* id = string_member(p, "id");
            if (!is_dropped(part_step_number(id ? std::string_view(*id) : std::string_view{}), dropped))
                used.push_back(p);
        }
        MemoryStep::Action a;
        a.model_output = content;
        a.reasoning = reasoning_from_parts(used);
        a.is_final = true;
        out.emplace_back(std::move(a));
    }
    return out;
}

namespace {

// Where the replay starts: after the newest compaction (at its kept tail,
// when that is found), else at the first message.
size_t replay_start(const std::vector<models::Message>& messages, const std::optional<Compaction>& compaction)
{
    if (!compaction)
        return 0;
    size_t start = compaction->position + 1;
    if (compaction->tail_id) {
        // The kept tail starts a few messages before the compaction's:
        // looked for from there back, then after it, so a long history
        // before the tail is not read.
        const std::string& tail = *compaction->tail_id;
        std::optional<size_t> at;
        for (size_t pos = compaction->position + 1; pos-- > 0 && !at;)
            if (messages[pos].id == tail)
                at = pos;
        for (size_t pos = compaction->position + 1; pos < messages.size() && !at; ++pos)
            if (messages[pos].id == tail)
                at = pos;
        if (at)
            start = *at;
    }
    return start;
}

// Appends the steps of the message at `pos`.
void replay_message(const std::vector<models::Message>& messages, size_t pos, std::optional<size_t> leave_out,
                    const std::optional<Compaction>& compaction, MemorySteps& out)
{
    static const std::vector<uint64_t> kNone;
    if (leave_out && pos == *leave_out)
        return;
    const models::Message& m = messages[pos];
    if (m.role == "user") {
        // A queued message is the task of a later turn of its own.
        if (!m.queued)
            out.emplace_back(task_of(m));
    } else if (m.role == "assistant") {
        // The summarised step numbers belong to the turn that holds the
        // compaction; later turns count their steps from 1 again.
        const bool compacted_turn = compaction && pos == compaction->position;
        for (MemoryStep& step :
             memory_steps_from_parts(m.parts, m.content, compacted_turn ? compaction->summarized_steps : kNone))
            out.push_back(std::move(step));
    }
}

// The summary step (when there is a compaction), then the steps of the
// messages in [start, end).
MemorySteps replay(const std::vector<models::Message>& messages, size_t start, size_t end,
                   std::optional<size_t> leave_out, const std::optional<Compaction>& compaction)
{
    MemorySteps result;
    if (compaction)
        result.emplace_back(MemoryStep::Summary{compaction->summary});
    result.reserve(result.size() + (end - std::min(start, end)) + 1);
    for (size_t pos = start; pos < end; ++pos)
        replay_message(messages, pos, leave_out, compaction, result);
    return result;
}

}  // namespace

void number_steps(MemorySteps& steps, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < steps.size(); ++i)
        number_step(steps[i], i + 1);
}

MemorySteps restore_memory_from_messages(const std::vector<models::Message>& messages,
                                         std::optional<size_t> leave_out)
{
    std::optional<Compaction> compaction = newest_compaction(messages);
    MemorySteps result = replay(messages, replay_start(messages, compaction), messages.size(), leave_out, compaction);
    number_steps(result, 0, result.size());
    return result;
}

RestoredTail restore_memory_tail(const stores::MessageList& list, std::optional<size_t> leave_out, size_t min_chars)
{
    const std::vector<models::Message>& messages = list.items();
    std::optional<Compaction> compaction = newest_compaction(list);
    const size_t start = replay_start(messages, compaction);
    // From the newest message back, each message's steps on their own,
    // until they hold `min_chars` characters of history text (the text of
    // a run of steps: their characters and a line feed between lines).
    std::vector<MemorySteps> newest_first;
    loop_control::HistorySize built;
    size_t boundary = messages.size();
    while (boundary > start && (built.lines == 0 || built.chars + built.lines - 1 < min_chars)) {
        --boundary;
        MemorySteps of_message;
        replay_message(messages, boundary, leave_out, compaction, of_message);
        for (const MemoryStep& step : of_message) {
            const loop_control::HistorySize size = loop_control::history_text_size(step);
            built.chars += size.chars;
            built.lines += size.lines;
        }
        newest_first.push_back(std::move(of_message));
    }
    // Every message built: the memory is the whole one, its summary first.
    const bool whole = boundary == start;
    RestoredTail out;
    size_t count = 0;
    for (const MemorySteps& steps : newest_first)
        count += steps.size();
    out.steps.reserve(count + 2);
    if (whole && compaction)
        out.steps.emplace_back(MemoryStep::Summary{compaction->summary});
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        for (MemoryStep& step : *it)
            out.steps.push_back(std::move(step));
    number_steps(out.steps, 0, out.steps.size());
    if (whole)
        return out;

    // The size of the older messages' history text: the sum the list keeps
    // of its messages' sizes, without the current task's, and with the
    // steps the compaction summarised left out of the message that holds it.
    const auto of = [&list](size_t from, size_t to) { return list.measured(&message_history_size, from, to); };
    const auto in_older = [&](size_t pos) { return pos >= start && pos < boundary; };
    stores::MessageSize sum = of(start, boundary);
    if (leave_out && in_older(*leave_out))
        sum = sum - of(*leave_out, *leave_out + 1);
    if (compaction && in_older(compaction->position) && leave_out != compaction->position &&
        !compaction->summarized_steps.empty()) {
        const models::Message& m = messages[compaction->position];
        if (m.role == "assistant") {
            StepList scratch;
            const loop_control::HistorySize kept =
                history_size_of_parts(m.parts, m.content, compaction->summarized_steps, scratch);
            sum = sum - of(compaction->position, compaction->position + 1);
            sum.chars += kept.chars;
            sum.lines += kept.lines;
        }
    }
    OlderSteps older;
    older.chars = sum.chars;
    older.lines = sum.lines;
    older.boundary = boundary;
    older.boundary_id = messages[boundary].id;
    older.built = out.steps.size();
    if (compaction)
        older.summary = compaction->summary;
    out.older = std::move(older);
    return out;
}

size_t whole_history_chars(const OlderSteps& older, std::span<const MemoryStep> steps)
{
    size_t chars = older.chars, lines = older.lines;
    for (const MemoryStep& step : steps) {
        const loop_control::HistorySize size = loop_control::history_text_size(step);
        chars += size.chars;
        lines += size.lines;
    }
    return lines == 0 ? 0 : chars + lines - 1;
}

std::optional<MemorySteps> restore_older_steps(const std::vector<models::Message>& messages,
                                               std::optional<size_t> leave_out, const OlderSteps& older)
{
    if (older.boundary >= messages.size() || messages[older.boundary].id != older.boundary_id)
        return std::nullopt;
    std::optional<Compaction> compaction = newest_compaction(messages);
    const size_t start = replay_start(messages, compaction);
    if (start > older.boundary || (compaction ? std::optional(compaction->summary) : std::nullopt) != older.summary)
        return std::nullopt;
    MemorySteps result = replay(messages, start, older.boundary, leave_out, compaction);
    number_steps(result, 0, result.size());
    return result;
}

std::optional<size_t> current_task_position(const std::vector<models::Message>& messages)
{
    for (size_t pos = messages.size(); pos-- > 0;)
        if (messages[pos].role == "user" && !messages[pos].queued)
            return pos;
    return std::nullopt;
}

void drop_unanswered_last(MemorySteps& steps)
{
    if (steps.empty())
        return;
    if (const auto* last = steps.back().get_if<MemoryStep::Action>(); last && last->model_output.empty())
        steps.pop_back();
}

void prepend_older_steps(MemorySteps& steps, MemorySteps older, size_t built)
{
    const size_t first = older.size();
    built = std::min(built, steps.size());
    older.reserve(older.size() + steps.size() + 1);
    for (MemoryStep& step : steps)
        older.push_back(std::move(step));
    number_steps(older, first, first + built);
    steps = std::move(older);
}

}  // namespace pelunox::agent::memory_rebuild
