#include <optional>

#include "cli/cmd/flow.hpp"
#include "cli/live/text.hpp"
#include "core/text/unicode.hpp"
#include "models/data_dir.hpp"

namespace pelunox::cli::cmd {

namespace {

std::string flow_value(std::string_view rest)
{
    rest = unicode_trim(rest);
    while (!rest.empty() && rest.front() == '"')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"')
        rest.remove_suffix(1);
    return std::string(rest);
}

constexpr std::string_view kTriple = "\"\"\"";

}  // namespace

std::vector<FlowNode> parse_flow(std::string_view text)
{
    std::vector<FlowNode> nodes;
    std::optional<FlowNode> open;
    std::optional<std::string> multi;  // a multi-line prompt being collected
    for (auto raw : live::split_lines(text)) {
        if (multi) {
            if (unicode_trim(raw) == kTriple) {
                open->prompt = std::string(unicode_trim(*multi));
                nodes.push_back(std::move(*open));
                open.reset();
                multi.reset();
            } else {
                *multi += "\n";
                multi->append(raw);
            }
            continue;
        }
        std::string_view line = unicode_trim(raw);
        if (line.starts_with("[[node]]")) {
            if (open)
                nodes.push_back(std::move(*open));
            open.emplace();
            continue;
        }
        if (!open)
            continue;
        if (line.starts_with("id =")) {
            open->id = flow_value(line.substr(4));
        } else if (line.starts_with("agent =")) {
            open->agent = flow_value(line.substr(7));
        } else if (line.starts_with("prompt =")) {
            std::string_view rest = unicode_trim(line.substr(8));
            if (rest.size() >= 3 && rest.starts_with(kTriple)) {
                while (rest.starts_with(kTriple))
                    rest.remove_prefix(3);
                rest = unicode_trim(rest);
                if (size_t end = rest.find(kTriple); end != std::string_view::npos) {
                    open->prompt = std::string(unicode_trim(rest.substr(0, end)));
                    nodes.push_back(std::move(*open));
                    open.reset();
                } else {
                    multi = std::string(rest);
                }
            } else {
                open->prompt = flow_value(rest);
            }
        }
    }
    if (multi) {
        open->prompt = *multi;
        nodes.push_back(std::move(*open));
    } else if (open) {
        nodes.push_back(std::move(*open));
    }
    return nodes;
}

std::string flow_task(const std::string& prompt, const std::map<std::string, std::string>& outputs,
                      const std::string& input)
{
    auto replace_all = [](std::string& text, const std::string& from, const std::string& to) {
        if (from.empty())
            return;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    std::string task = prompt;
    for (const auto& [key, value] : outputs)
        replace_all(task, "{{" + key + ".output}}", value);
    replace_all(task, "{{input}}", input);
    return task;
}

std::string flow_node_message(const FlowNode& node, const std::string& flow_name, const std::string& persona,
                              const std::string& task)
{
    return "You are the `" + node.id + "` node of the `" + flow_name + "` flow.\n" + persona + "\n\n## Task\n" + task;
}

bool plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path flows_dir() { return models::resolve_data_dir() / "ai" / "flows"; }

}  // namespace pelunox::cli::cmd
