#include "llm/anthropic.hpp"

#include <mutex>
#include <set>

#include "core/text/utf8.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::anthropic {

namespace {

Json cache_mark()
{
    Json mark = Json::object();
    mark["type"] = "ephemeral";
    return mark;
}

Json text_block(const std::string& t)
{
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = t;
    return block;
}

Json tool_use_block(const ToolCallRef& call)
{
    Json block = Json::object();
    block["type"] = call.server_tool ? "server_tool_use" : "tool_use";
    block["id"] = call.id;
    block["name"] = call.name;
    Json input = Json::parse(call.arguments, nullptr, false);
    block["input"] = input.is_discarded() ? Json(nullptr) : std::move(input);
    return block;
}

Json tool_result_block(const ChatRequestMessage& m)
{
    Json block = Json::object();
    block["type"] = "tool_result";
    block["tool_use_id"] = m.tool_call_id.value_or("");
    block["content"] = m.content.empty() ? std::string("done") : m.content;
    return block;
}

// The thinking block of an assistant message, or null when it gets none.
Json thinking_block(const ChatRequestMessage& m, bool pass_back, bool block_style)
{
    if (m.role != "assistant" || !pass_back)
        return nullptr;
    Json block = Json::object();
    block["type"] = "thinking";
    if (m.reasoning && has_non_white_space(*m.reasoning)) {
        block["thinking"] = *m.reasoning;
        if (m.reasoning_signature)
            block["signature"] = *m.reasoning_signature;
        return block;
    }
    if (block_style) {
        block["thinking"] = "";
        return block;
    }
    return nullptr;
}

Json wire_message(Json role, Json content)
{
    Json msg = Json::object();
    msg["role"] = std::move(role);
    msg["content"] = std::move(content);
    return msg;
}

std::mutex g_passback_mutex;
std::set<std::string> g_passback_on;

std::string passback_key(const ModelEndpoint& endpoint)
{
    return endpoint.provider_kind + '\n' + endpoint.base_url + '\n' + endpoint.model;
}

}  // namespace

Json anthropic_image_blocks(const std::vector<std::string>& images)
{
    Json out = Json::array();
    for (const auto& image : images) {
        std::string_view s = image;
        if (s.size() <= 4 || !s.starts_with("data:"))
            continue;
        std::string_view rest = s.substr(5);
        size_t marker = rest.find(";base64,");
        if (marker == std::string_view::npos)
            continue;
        std::string_view media = rest.substr(0, marker);
        std::string_view payload = rest.substr(marker + 8);
        if (media.empty() || payload.empty())
            continue;
        Json source = Json::object();
        source["type"] = "base64";
        source["media_type"] = std::string(media);
        source["data"] = std::string(payload);
        Json block = Json::object();
        block["type"] = "image";
        block["source"] = std::move(source);
        out.push_back(std::move(block));
    }
    return out;
}

Json anthropic_messages(const std::vector<ChatRequestMessage>& messages, bool thinking,
                        bool block_style)
{
    const bool pass_back = thinking || block_style;
    Json out = Json::array();
    Json pending = Json::array();
    auto flush = [&] {
        if (!pending.empty()) {
            out.push_back(wire_message("user", std::move(pending)));
            pending = Json::array();
        }
    };
    for (const auto& m : messages) {
        if (m.role == "tool") {
            pending.push_back(tool_result_block(m));
            continue;
        }
        if (m.role == "system")
            continue;
        flush();
        Json thinking_part = thinking_block(m, pass_back, block_style);
        Json content = Json::array();
        if (!thinking_part.is_null())
            content.push_back(std::move(thinking_part));
        if (m.provider_blocks) {
            for (const auto& block : *m.provider_blocks)
                content.push_back(block);
            out.push_back(wire_message("assistant", std::move(content)));
        } else if (m.tool_calls) {
            for (const auto& call : *m.tool_calls)
                content.push_back(tool_use_block(call));
            out.push_back(wire_message("assistant", std::move(content)));
        } else if (!content.empty() || !m.images.empty()) {
            if (has_non_white_space(m.content))
                content.push_back(text_block(m.content));
            for (auto& block : anthropic_image_blocks(m.images))
                content.push_back(std::move(block));
            out.push_back(wire_message(m.role, std::move(content)));
        } else {
            out.push_back(wire_message(m.role, m.content));
        }
    }
    flush();
    return out;
}

Json system_with_cache_control(std::string_view system)
{
    Json block = text_block(std::string(system));
    block["cache_control"] = cache_mark();
    return Json::array({std::move(block)});
}

void mark_last_block_cacheable(Json& messages)
{
    if (!messages.is_array() || messages.empty())
        return;
    Json& last = messages.back();
    if (!last.is_object())
        return;
    auto content = last.find("content");
    if (content == last.end())
        return;
    if (content->is_string()) {
        const auto& s = content->get_ref<const std::string&>();
        if (!has_non_white_space(s))
            return;
        Json block = text_block(s);
        block["cache_control"] = cache_mark();
        auto role = last.find("role");
        Json role_value = role == last.end() ? Json(nullptr) : *role;
        last = wire_message(std::move(role_value), Json::array({std::move(block)}));
        return;
    }
    if (content->is_array() && !content->empty() && content->back().is_object())
        content->back()["cache_control"] = cache_mark();
}

bool should_apply_anthropic_cache_control(const ModelEndpoint& endpoint, std::string_view system)
{
    if (!endpoint.prompt_caching || !endpoint.anthropic_service)
        return false;
    size_t chars = utf8_char_count(system);
    if (chars < 4096)
        return false;
    size_t limit = text::contains(text::ascii_lower(endpoint.model), "opus") ? 8192 : 2048;
    return chars / 4 < limit;
}

bool is_thinking_passback_rejection(uint16_t status, std::string_view body)
{
    return status == 400 && text::contains(body, "thinking") &&
           (text::contains(body, "must be passed back") ||
            text::contains(body, "should be passed back") || text::contains(body, "content[]."));
}

bool thinking_passback_block_style(const ModelEndpoint& endpoint)
{
    std::string key = passback_key(endpoint);
    std::lock_guard lock(g_passback_mutex);
    return g_passback_on.count(key) > 0;
}

void set_thinking_passback_block_style(const ModelEndpoint& endpoint)
{
    std::string key = passback_key(endpoint);
    std::lock_guard lock(g_passback_mutex);
    g_passback_on.insert(std::move(key));
}

}  // namespace pelunox::llm::anthropic
