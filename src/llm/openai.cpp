#include "llm/openai.hpp"

#include "core/json/json_text.hpp"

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

Json openai_messages(const std::vector<ChatRequestMessage>& messages, bool thinking, bool block_style)
{
    Json out = Json::array();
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
        out.push_back(std::move(msg));
    }
    return out;
}

namespace {

using json_text::append_string;

// Key and value of one member, the comma before it left to the caller.
void member(std::string& out, std::string_view key, std::string_view value)
{
    append_string(out, key);
    out += ':';
    append_string(out, value);
}

void thinking_block_text(std::string& out, const ChatRequestMessage& m)
{
    out += R"({"type":"thinking",)";
    member(out, "thinking", m.reasoning && has_non_white_space(*m.reasoning) ? *m.reasoning : std::string_view());
    out += '}';
}

void text_part_text(std::string& out, std::string_view text)
{
    out += R"({"type":"text",)";
    member(out, "text", text);
    out += '}';
}

void pass_back_reasoning_text(std::string& out, const ChatRequestMessage& m, bool thinking)
{
    if (thinking || m.reasoning) {
        out += ',';
        member(out, "reasoning_content", m.reasoning ? std::string_view(*m.reasoning) : std::string_view());
    }
}

void reasoning_text(std::string& out, const ChatRequestMessage& m)
{
    if (m.reasoning) {
        out += ',';
        member(out, "reasoning_content", *m.reasoning);
    }
}

// One message as openai_messages makes it, branch for branch.
void write_message(std::string& out, const ChatRequestMessage& m, bool thinking, bool block_style)
{
    if (m.role == "tool") {
        out += R"({"role":"tool",)";
        member(out, "tool_call_id", m.tool_call_id ? std::string_view(*m.tool_call_id) : std::string_view());
        out += ',';
        member(out, "content", m.content);
        out += '}';
    } else if (m.tool_calls) {
        out += R"({"role":"assistant","content":)";
        if (thinking && block_style) {
            out += '[';
            thinking_block_text(out, m);
            out += ']';
        } else {
            out += "null";
        }
        out += R"(,"tool_calls":[)";
        bool first_call = true;
        for (const auto& call : *m.tool_calls) {
            if (!first_call)
                out += ',';
            first_call = false;
            out += '{';
            member(out, "id", call.id);
            out += R"(,"type":"function","function":{)";
            member(out, "name", call.name);
            out += ',';
            member(out, "arguments", call.arguments);
            out += "}}";
        }
        out += ']';
        pass_back_reasoning_text(out, m, thinking);
        out += '}';
    } else if (!m.images.empty()) {
        out += '{';
        member(out, "role", m.role);
        out += R"(,"content":[)";
        bool first_part = true;
        if (has_non_white_space(m.content)) {
            text_part_text(out, m.content);
            first_part = false;
        }
        for (const auto& url : m.images) {
            if (!first_part)
                out += ',';
            first_part = false;
            out += R"({"type":"image_url","image_url":{)";
            member(out, "url", url);
            out += "}}";
        }
        out += ']';
        reasoning_text(out, m);
        out += '}';
    } else if (m.role == "assistant" && thinking && block_style) {
        out += '{';
        member(out, "role", m.role);
        out += R"(,"content":[)";
        thinking_block_text(out, m);
        if (!m.content.empty()) {
            out += ',';
            text_part_text(out, m.content);
        }
        out += ']';
        reasoning_text(out, m);
        out += '}';
    } else {
        out += '{';
        member(out, "role", m.role);
        out += ',';
        member(out, "content", m.content);
        if (m.role == "assistant")
            pass_back_reasoning_text(out, m, thinking);
        out += '}';
    }
}

}  // namespace

void write_openai_messages(std::string& out, const std::vector<ChatRequestMessage>& messages, bool thinking,
                           bool block_style, bool& first)
{
    for (const auto& m : messages) {
        if (m.role == "system")
            continue;
        if (!first)
            out += ',';
        first = false;
        write_message(out, m, thinking, block_style);
    }
}

}  // namespace pelunox::llm::openai
