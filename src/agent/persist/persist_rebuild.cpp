#include "agent/persist/persist_rebuild.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/agent_text.hpp"
#include "agent/persist/persist_parts.hpp"
#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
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

// The newest compaction part with a summary that is not blank. Only the last
// compaction part of each message is considered.
std::optional<Compaction> newest_compaction(const std::vector<models::Message>& messages)
{
    for (size_t pos = messages.size(); pos-- > 0;) {
        const auto& parts = messages[pos].parts;
        auto it = std::find_if(parts.rbegin(), parts.rend(), [](const Json& p) { return has_type(p, "compaction"); });
        if (it == parts.rend())
            continue;
        const Json& part = *it;
        const std::string* summary = string_member(part, "summary");
        std::string_view trimmed = summary ? unicode_trim(*summary) : std::string_view{};
        if (trimmed.empty())
            continue;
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
    return std::nullopt;
}

// What the parts of one step of an assistant message say.
struct StepAcc {
    std::string text;
    std::string reasoning;
    std::vector<llm::ToolCallRef> calls;
    std::vector<std::string> results;
    std::string code;
    std::string output;
    bool code_result = false;
};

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

MemorySteps memory_steps_from_parts(const std::vector<Json>& parts, const std::string& content,
                                    const std::vector<uint64_t>& dropped)
{
    auto is_dropped = [&](const std::optional<uint64_t>& n) {
        return n && std::find(dropped.begin(), dropped.end(), *n) != dropped.end();
    };
    // By step number; a message holds a step or a few, its parts mostly in
    // order, so a short list looked through from its end serves.
    std::vector<std::pair<uint64_t, StepAcc>> steps;
    auto step_of = [&](uint64_t n) -> StepAcc& {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (it->first == n)
                return it->second;
        return steps.emplace_back(n, StepAcc{}).second;
    };
    for (const Json& p : parts) {
        const std::string* id = string_member(p, "id");
        std::optional<uint64_t> n = part_step_number(id ? std::string_view(*id) : std::string_view{});
        if (is_dropped(n))
            continue;
        if (!n)
            continue;
        StepAcc& acc = step_of(*n);
        const auto kind = models::part_kind(p);
        if (!kind)
            continue;
        if (*kind == models::PartKind::Text) {
            if (const std::string* t = string_member(p, "text"))
                acc.text = *t;
        } else if (*kind == models::PartKind::Reasoning) {
            if (const std::string* t = string_member(p, "text"))
                acc.reasoning = *t;
        } else if (*kind == models::PartKind::Tool) {
            const std::string* name = string_member(p, "name");
            auto input = p.find("input");
            std::string args = input == p.end() ? std::string("{}") : input->dump();
            acc.calls.push_back(llm::ToolCallRef::make(*id, name ? *name : std::string(), std::move(args)));
            const std::string* out = string_member(p, "output");
            acc.results.push_back(out ? *out : std::string());
        } else if (*kind == models::PartKind::ToolResult) {
            acc.code_result = true;
            if (const std::string* code = string_member(p, "code"))
                acc.code = *code;
            if (const std::string* out = string_member(p, "output"))
                acc.output = *out;
        }
    }

    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    MemorySteps out;
    for (auto& [n, acc] : steps) {
        if (!acc.calls.empty()) {
            MemoryStep::ToolCalls c;
            c.text = std::move(acc.text);
            c.tool_calls = std::move(acc.calls);
            c.observations = std::move(acc.results);
            c.reasoning = std::move(acc.reasoning);
            out.emplace_back(std::move(c));
        } else if (acc.code_result) {
            MemoryStep::Action a;
            a.model_output = std::move(acc.text);
            a.code = std::move(acc.code);
            a.observation = std::move(acc.output);
            a.reasoning = std::move(acc.reasoning);
            out.emplace_back(std::move(a));
        } else if (!unicode_blank(acc.text)) {
            MemoryStep::Action a;
            a.model_output = std::move(acc.text);
            a.reasoning = std::move(acc.reasoning);
            a.is_final = true;
            out.emplace_back(std::move(a));
        }
    }
    if (out.empty() && !content.empty()) {
        std::vector<Json> used;
        for (const Json& p : parts) {
            const std::string* id = string_member(p, "id");
            if (!is_dropped(part_step_number(id ? std::string_view(*id) : std::string_view{})))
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

MemorySteps restore_memory_from_messages(const std::vector<models::Message>& messages,
                                         std::optional<size_t> leave_out)
{
    MemorySteps result;
    std::optional<Compaction> compaction = newest_compaction(messages);
    size_t start = 0;
    if (compaction) {
        start = compaction->position + 1;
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
        result.emplace_back(MemoryStep::Summary{compaction->summary});
    }

    static const std::vector<uint64_t> kNone;
    result.reserve(result.size() + (messages.size() - std::min(start, messages.size())) + 1);
    for (size_t pos = start; pos < messages.size(); ++pos) {
        if (leave_out && pos == *leave_out)
            continue;
        const models::Message& m = messages[pos];
        if (m.role == "user") {
            // A queued message is the task of a later turn of its own.
            if (!m.queued)
                result.emplace_back(task_of(m));
        } else if (m.role == "assistant") {
            // The summarised step numbers belong to the turn that holds the
            // compaction; later turns count their steps from 1 again.
            const bool compacted_turn = compaction && pos == compaction->position;
            for (MemoryStep& step :
                 memory_steps_from_parts(m.parts, m.content, compacted_turn ? compaction->summarized_steps : kNone))
                result.push_back(std::move(step));
        }
    }

    for (size_t i = 0; i < result.size(); ++i)
        number_step(result[i], i + 1);
    return result;
}

std::optional<size_t> current_task_position(const std::vector<models::Message>& messages)
{
    for (size_t pos = messages.size(); pos-- > 0;)
        if (messages[pos].role == "user" && !messages[pos].queued)
            return pos;
    return std::nullopt;
}

}  // namespace pelunox::agent::memory_rebuild
