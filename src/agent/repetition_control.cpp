#include "agent/repetition_control.hpp"

#include <algorithm>
#include <vector>

#include "agent/agent_text.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/text.hpp"

namespace pelunox::agent {

std::string normalize_sig(std::string_view text)
{
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < 160;) {
        Utf8Char c = utf8_decode(text, i);
        size_t len = c.size;
        if (!c.valid || !is_unicode_space(c.code)) {
            out.append(text.substr(i, len));
            ++chars;
        }
        i += len;
    }
    return out;
}

uint64_t LoopTracker::record(const std::string& signature, size_t window)
{
    recent_signatures.push_back(signature);
    while (recent_signatures.size() > window)
        recent_signatures.pop_front();
    if (steered_signature && *steered_signature != signature)
        steered_signature.reset();
    return static_cast<uint64_t>(std::count(recent_signatures.begin(), recent_signatures.end(), signature));
}

namespace loop_control {

std::optional<std::string> step_signature(const MemoryStep& step)
{
    if (const auto* a = step.get_if<MemoryStep::Action>()) {
        if (a->is_final || unicode_blank(a->code))
            return std::nullopt;
        return "code:" + normalize_sig(a->code) + "->" + normalize_sig(truncate_chars(a->observation, 100));
    }
    if (const auto* t = step.get_if<MemoryStep::ToolCalls>()) {
        if (t->tool_calls.empty())
            return std::nullopt;
        std::vector<std::string> items;
        size_t n = std::min(t->tool_calls.size(), t->observations.size());
        for (size_t i = 0; i < n; ++i)
            items.push_back(t->tool_calls[i].name + ":" + normalize_sig(t->tool_calls[i].arguments) + "->" +
                            normalize_sig(truncate_chars(t->observations[i], 100)));
        std::sort(items.begin(), items.end());
        std::string sig;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i)
                sig += " & ";
            sig += items[i];
        }
        return sig;
    }
    return std::nullopt;
}

std::optional<MemoryStep> last_executed_step(const MemorySteps& steps)
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->is<MemoryStep::Action>() || it->is<MemoryStep::ToolCalls>())
            return *it;
    return std::nullopt;
}

bool is_memory_tool(std::string_view name)
{
    return name == "memory";
}

namespace {

// Calls `line(label, name, separator, text, limit)` for each line of the
// step's history text.
template <typename F>
void visit_history_lines(const MemoryStep& step, F&& line)
{
    if (const auto* t = step.get_if<MemoryStep::Task>()) {
        task_history_lines(t->task, line);
    } else if (const auto* a = step.get_if<MemoryStep::Action>()) {
        action_history_lines(a->model_output, a->is_final, a->code, a->observation, line);
    } else if (const auto* c = step.get_if<MemoryStep::ToolCalls>()) {
        size_t n = std::min(c->tool_calls.size(), c->observations.size());
        for (size_t i = 0; i < n; ++i)
            tool_history_line(c->tool_calls[i].name, c->observations[i], line);
    }
}

void history_lines(const MemoryStep& step, std::vector<std::string>& lines)
{
    visit_history_lines(step, [&](std::string_view label, std::string_view name, std::string_view separator,
                                  std::string_view text, size_t limit) {
        std::string out;
        out.append(label).append(name).append(separator);
        if (limit == kWholeLine)
            out.append(text);
        else
            out += truncate_chars(text, limit);
        lines.push_back(std::move(out));
    });
}

// The characters of the step's lines (as utf8_char_count counts them, which
// adds up over concatenation) and how many lines there are.
void count_history_lines(const MemoryStep& step, HistorySize& size)
{
    visit_history_lines(step, HistoryLineCounter{size});
}

// The characters the text keeps in a line cut to `limit`: all of them
// (utf8_char_count) when they are no more, else `limit` and the ellipsis.
// Only the head of a long text is counted.
size_t chars_up_to(std::string_view text, size_t limit)
{
    if (limit == kWholeLine || text.size() <= limit)
        return utf8_char_count(text);
    constexpr size_t kChunk = 512;
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at += kChunk) {
        n += utf8_char_count(text.substr(at, kChunk));
        if (n > limit)
            return limit + 1;
    }
    return n;
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string format_history_text(const MemorySteps& steps)
{
    std::vector<std::string> lines;
    for (const auto& s : steps)
        history_lines(s, lines);
    return join_lines(lines);
}

void HistoryLineCounter::operator()(std::string_view label, std::string_view name, std::string_view separator,
                                    std::string_view text, size_t limit) const
{
    size.chars +=
        utf8_char_count(label) + utf8_char_count(name) + utf8_char_count(separator) + chars_up_to(text, limit);
    ++size.lines;
}

size_t history_text_chars(std::span<const MemoryStep> steps)
{
    HistorySize size;
    for (const auto& s : steps)
        count_history_lines(s, size);
    return size.lines == 0 ? 0 : size.chars + size.lines - 1;
}

size_t history_text_chars(const MemoryStep& step)
{
    HistorySize size;
    count_history_lines(step, size);
    return size.lines == 0 ? 0 : size.chars + size.lines - 1;
}

HistorySize history_text_size(const MemoryStep& step)
{
    HistorySize size;
    count_history_lines(step, size);
    return size;
}

std::string recent_steps_summary(const MemorySteps& steps, size_t n)
{
    std::vector<std::string> lines;
    size_t first = steps.size() > n ? steps.size() - n : 0;
    for (size_t k = first; k < steps.size(); ++k) {
        const MemoryStep& s = steps[k];
        if (const auto* a = s.get_if<MemoryStep::Action>()) {
            if (a->is_final)
                continue;
            lines.push_back("step " + std::to_string(a->step) + " [code]: " + normalize_sig(a->code) + " -> " +
                            truncate_chars(a->observation, 120));
        } else if (const auto* c = s.get_if<MemoryStep::ToolCalls>()) {
            std::string line = "step " + std::to_string(c->step) + " [tool]: ";
            size_t m = std::min(c->tool_calls.size(), c->observations.size());
            for (size_t i = 0; i < m; ++i) {
                if (i)
                    line += " | ";
                line += c->tool_calls[i].name + " " + normalize_sig(c->tool_calls[i].arguments) + " -> " +
                        truncate_chars(c->observations[i], 120);
            }
            lines.push_back(std::move(line));
        }
    }
    return join_lines(lines);
}

MemorySteps keep_recent_steps(std::span<const MemoryStep> steps, uint64_t budget)
{
    MemorySteps kept;
    uint64_t total = 0;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        total += history_text_chars(*it);
        if (!kept.empty() && total > budget)
            break;
        kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace loop_control

}  // namespace pelunox::agent
