#include "agent/run_parts.hpp"

#include <string>

#include "agent/agent_text.hpp"
#include "agent/tool_defs.hpp"

namespace pelunox::agent {

Json reasoning_part(uint64_t step, std::string_view text)
{
    Json p = Json::object();
    p["type"] = "reasoning";
    p["id"] = "reasoning-" + std::to_string(step);
    p["text"] = std::string(text);
    return p;
}

Json text_part(uint64_t step, std::string_view text)
{
    Json p = Json::object();
    p["type"] = "text";
    p["id"] = "text-" + std::to_string(step);
    p["text"] = std::string(text);
    return p;
}

namespace {

std::string string_member(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string())
        return it->get<std::string>();
    return {};
}

}  // namespace

Json tag_part(Json part, std::string_view agent_name)
{
    if (!part.is_object())
        return part;
    if (!part.contains("agent"))
        part["agent"] = std::string(agent_name);
    if (part.contains("tool"))
        return part;
    const std::string type = string_member(part, "type");
    if (type == "tool") {
        auto it = part.find("name");
        if (it != part.end())
            part["tool"] = *it;
    } else if (type == "question") {
        auto it = part.find("kind");
        if (it != part.end()) {
            if (it->is_string() && it->get<std::string>() == "ask")
                part["tool"] = "ask_user";
            else
                part["tool"] = *it;
        }
    } else if (type == "tool_result") {
        const std::string code = string_member(part, "code");
        for (std::string_view name : tool_defs::core_tool_names()) {
            std::string call(name);
            call += '(';
            if (code.find(call) != std::string::npos) {
                part["tool"] = std::string(name);
                break;
            }
        }
    }
    return part;
}

bool is_tool_error(std::string_view observation)
{
    std::string_view t = trim(observation);
    if (t.empty())
        return false;
    for (std::string_view prefix : {"Error:", "The tool call", "File not found", "Could not find the specified text"})
        if (t.starts_with(prefix))
            return true;
    for (std::string_view marker : {"was NOT executed", "refused to run", "not allowed", "permission denied",
                                    "timed out", "exit code: 1", "exit code: 2", "Traceback (most recent call last)"})
        if (t.find(marker) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace pelunox::agent
