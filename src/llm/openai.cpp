#include "llm/openai.hpp"

namespace pelunox::llm::openai {

namespace {

Json thinking_block(const ChatRequestMessage& m)
{
    Json block = Json::object();
    block["type"] = "thinking";
    block["thinking"] = m.reasoning && has_non_white_space(*m.reasoning) ? *m.reasoning : "";
    return block;
}

Json text_part(const std::string& text)
{
    Json part = Json::object();
    part["type"] = "text";
    part["text"] = text;
    return part;
}

// "reasoning_content" of tool-call and plain assistant messages.
void pass_back_reasoning(Json& out, const ChatRequestMessage& m, bool thinking)
{
    if (thinking)
        out["reasoning_content"] = m.reasoning.value_or("");
    else if (m.reasoning)
        out["reasoning_content"] = *m.reasoning;
}

}  // namespace

Json openai_messages(const std::vector<ChatRequestMessage>& messages, bool thinking,
                     bool block_style)
{
    Json out = Json::array();
    for_each_openai_message(messages, thinking, block_style, [&](Json&& msg) { out.push_back(std::move(msg)); });
    return out;
}

void for_each_openai_message(const std::vector<ChatRequestMessage>& messages, bool thinking, bool block_style,
                             const std::function<void(Json&&)>& put)
{
    for (const auto& m : messages) {
        if (m.role == "system")
            continue;
        Json msg = Json::object();
        if (m.role == "tool") {
            msg["role"] = "tool";
            msg["tool_call_id"] = m.tool_call_id.value_or("");
            msg["content"] = m.content;
        } else if (m.tool_calls) {
            msg["role"] = "assistant";
            if (thinking && block_style)
                msg["content"] = Json::array({thinking_block(m)});
            else
                msg["content"] = nullptr;
            Json calls = Json::array();
            for (const auto& call : *m.tool_calls) {
                Json fn = Json::object();
                fn["name"] = call.name;
                fn["arguments"] = call.arguments;
                Json c = Json::object();
                c["id"] = call.id;
                c["type"] = "function";
                c["function"] = std::move(fn);
                calls.push_back(std::move(c));
            }
            msg["tool_calls"] = std::move(calls);
            pass_back_reasoning(msg, m, thinking);
        } else if (!m.images.empty()) {
            msg["role"] = m.role;
            Json parts = Json::array();
            if (has_non_white_space(m.content))
                parts.push_back(text_part(m.content));
            for (const auto& url : m.images) {
                Json image_url = Json::object();
                image_url["url"] = url;
                Json part = Json::object();
                part["type"] = "image_url";
                part["image_url"] = std::move(image_url);
                parts.push_back(std::move(part));
            }
            msg["content"] = std::move(parts);
            if (m.reasoning)
                msg["reasoning_content"] = *m.reasoning;
        } else if (m.role == "assistant" && thinking && block_style) {
            msg["role"] = m.role;
            Json parts = Json::array({thinking_block(m)});
            if (!m.content.empty())
                parts.push_back(text_part(m.content));
            msg["content"] = std::move(parts);
            if (m.reasoning)
                msg["reasoning_content"] = *m.reasoning;
        } else {
            msg["role"] = m.role;
            msg["content"] = m.content;
            if (m.role == "assistant")
                pass_back_reasoning(msg, m, thinking);
        }
        put(std::move(msg));
    }
}

}  // namespace pelunox::llm::openai
