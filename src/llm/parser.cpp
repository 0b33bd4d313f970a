#include "llm/parser.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "llm/errors.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::stream {

using Ref = LineJson::Ref;

StreamParser::StreamParser(WireFormat format) : format_(format) {}

std::vector<StreamEvent> StreamParser::feed(std::string_view line, const UsageSlot& usage)
{
    std::vector<StreamEvent> out;
    feed(line, usage, out);
    return out;
}

void StreamParser::feed(std::string_view line, const UsageSlot& usage,
                        std::vector<StreamEvent>& out)
{
    if (format_ == WireFormat::Ollama) {
        if (json_.parse(line))
            feed_ollama(usage, out);
        return;
    }
    if (line.size() >= 5 && line.starts_with("data:"))
        line.remove_prefix(5);
    line = unicode_trim(line);
    if (line == "[DONE]" || !json_.parse(line))
        return;
    if (format_ == WireFormat::Anthropic)
        feed_anthropic(usage, out);
    else
        feed_openai(usage, out);
}

void StreamParser::report(const UsageSlot& usage, const LlmUsage& r)
{
    // Counters are cumulative per stream: add only what a report raises.
    LlmUsage delta;
    auto step = [](uint64_t& seen, uint64_t now, uint64_t& add) {
        if (now > seen) {
            add = now - seen;
            seen = now;
        }
    };
    step(reported_.input, r.input, delta.input);
    step(reported_.output, r.output, delta.output);
    step(reported_.reasoning, r.reasoning, delta.reasoning);
    step(reported_.cache_read, r.cache_read, delta.cache_read);
    step(reported_.cache_write, r.cache_write, delta.cache_write);
    apply_usage(usage, delta);
}

void StreamParser::preview(uint64_t key, const ToolCallRef& call, std::vector<StreamEvent>& out)
{
    if (call.name == "final_answer")
        previews_[key].final_answer(call.arguments, out);
    else if (LivePreview::is_write_tool(call.name))
        previews_[key].write_delta(call.name, call.arguments, out);
}

// The index a tool-call delta belongs to: its own "index"; without one, the
// latest call unless the delta starts a call with a new id.
uint64_t StreamParser::openai_index_for(Ref element)
{
    if (auto index = json_.uint(json_.get(element, "index")))
        return *index;
    auto id = json_.string(json_.get(element, "id"));
    auto name = json_.string(json_.get(json_.get(element, "function"), "name"));
    bool new_call = !have_openai_call_;
    if (have_openai_call_) {
        const ToolCallRef& latest = openai_calls_[latest_openai_index_].call;
        if (id && !id->empty())
            new_call = latest.id != *id;
        else
            new_call = name && !name->empty() && !latest.name.empty();
    }
    if (have_openai_call_ && !new_call)
        return latest_openai_index_;
    return openai_calls_.empty() ? 0 : openai_calls_.rbegin()->first + 1;
}

void StreamParser::feed_openai(const UsageSlot& usage, std::vector<StreamEvent>& out)
{
    Ref root = json_.root();
    if (Ref error = json_.get(root, "error"); !json_.is_null_or_absent(error)) {
        out.emplace_back(Error{errors::error_event_message(json_.to_json(error))});
        return;
    }
    Ref delta = json_.get(json_.at(json_.get(root, "choices"), 0), "delta");
    if (Ref content = json_.get(delta, "content"); json_.is_string(content)) {
        TextDelta t;
        json_.append_string(content, t.text);
        out.emplace_back(std::move(t));
    }
    Ref reasoning = json_.get(delta, "reasoning_content");
    if (!json_.is_string(reasoning))
        reasoning = json_.get(delta, "reasoning");
    if (json_.is_string(reasoning)) {
        ReasoningDelta r;
        json_.append_string(reasoning, r.text);
        if (!r.text.empty())
            out.emplace_back(std::move(r));
    }
    Ref calls = json_.get(delta, "tool_calls");
    if (json_.is_array(calls)) {
        for (Ref el = json_.first_child(calls); el.ok(); el = json_.next_sibling(el)) {
            uint64_t index = openai_index_for(el);
            auto [it, inserted] = openai_calls_.try_emplace(index);
            if (inserted)
                it->second.order = next_order_++;
            ToolCallRef& call = it->second.call;
            // An empty id or name never erases what arrived before.
            if (auto id = json_.string(json_.get(el, "id")); id && !id->empty())
                call.id = std::move(*id);
            Ref fn = json_.get(el, "function");
            if (auto name = json_.string(json_.get(fn, "name")); name && !name->empty())
                call.name = std::move(*name);
            json_.append_string(json_.get(fn, "arguments"), call.arguments);
            latest_openai_index_ = index;
            have_openai_call_ = true;
            preview(index, call, out);
        }
    }
    if (Ref u = json_.get(root, "usage"); json_.is_object(u)) {
        LlmUsage r;
        r.input = json_.uint(json_.get(u, "prompt_tokens")).value_or(0);
        r.output = json_.uint(json_.get(u, "completion_tokens")).value_or(0);
        r.reasoning =
            json_.uint(json_.get(json_.get(u, "completion_tokens_details"), "reasoning_tokens"))
                .value_or(0);
        auto cached = json_.uint(json_.get(json_.get(u, "prompt_tokens_details"), "cached_tokens"));
        if (!cached)
            cached = json_.uint(json_.get(u, "prompt_cache_hit_tokens"));
        r.cache_read = cached.value_or(0);
        // Uncached prompt tokens are plain input: `input` counts them already.
        r.cache_write = 0;
        report(usage, r);
    }
}

void StreamParser::feed_anthropic(const UsageSlot& usage, std::vector<StreamEvent>& out)
{
    Ref root = json_.root();
    auto type = json_.string(json_.get(root, "type"));
    if (!type) {
        // A plain JSON error body ({"error": {...}}) sent as the stream.
        if (Ref error = json_.get(root, "error"); !json_.is_null_or_absent(error))
            out.emplace_back(Error{errors::error_event_message(json_.to_json(error))});
        return;
    }
    const std::string& t = *type;
    if (t == "error") {
        out.emplace_back(Error{errors::error_event_message(json_.to_json(json_.get(root, "error")))});
    } else if (t == "message_start") {
        Ref u = json_.get(json_.get(root, "message"), "usage");
        uint64_t uncached = json_.uint(json_.get(u, "input_tokens")).value_or(0);
        LlmUsage r;
        r.cache_read = json_.uint(json_.get(u, "cache_read_input_tokens")).value_or(0);
        r.cache_write = json_.uint(json_.get(u, "cache_creation_input_tokens")).value_or(0);
        // Anthropic's input_tokens leaves out cache reads and writes; `input`
        // counts every prompt token.
        r.input = uncached + r.cache_read + r.cache_write;
        report(usage, r);
    } else if (t == "message_delta") {
        LlmUsage r;
        r.output = json_.uint(json_.get(json_.get(root, "usage"), "output_tokens")).value_or(0);
        report(usage, r);
    } else if (t == "content_block_start") {
        uint64_t i = json_.uint(json_.get(root, "index")).value_or(0);
        Ref block = json_.get(root, "content_block");
        auto block_type = json_.string(json_.get(block, "type")).value_or("");
        if (block_type == "tool_use" || block_type == "server_tool_use") {
            bool server = block_type == "server_tool_use";
            ToolCallRef& call = server ? server_calls_[i] : anthropic_calls_[i];
            call.server_tool = server;
            if (auto id = json_.string(json_.get(block, "id")); id && !id->empty())
                call.id = std::move(*id);
            if (auto name = json_.string(json_.get(block, "name")); name && !name->empty())
                call.name = std::move(*name);
            Ref input = json_.get(block, "input");
            if (json_.is_object(input) && json_.child_count(input) > 0 && call.arguments.empty())
                call.arguments = to_compact_json(json_.to_json(input));
        } else if (block_type == "web_search_tool_result") {
            ServerToolResult r;
            r.tool_use_id = json_.string(json_.get(block, "tool_use_id")).value_or("");
            r.name = "web_search";
            r.content = json_.to_json(json_.get(block, "content"));
            out.emplace_back(std::move(r));
        }
    } else if (t == "content_block_delta") {
        uint64_t i = json_.uint(json_.get(root, "index")).value_or(0);
        Ref delta = json_.get(root, "delta");
        auto delta_type = json_.string(json_.get(delta, "type")).value_or("");
        if (delta_type == "input_json_delta") {
            Ref partial = json_.get(delta, "partial_json");
            if (json_.is_string(partial)) {
                auto call = anthropic_calls_.find(i);
                if (call != anthropic_calls_.end())
                    json_.append_string(partial, call->second.arguments);
                auto server = server_calls_.find(i);
                if (server != server_calls_.end())
                    json_.append_string(partial, server->second.arguments);
                if (call != anthropic_calls_.end())
                    preview(i, call->second, out);
            }
        }
        if (Ref text = json_.get(delta, "text"); json_.is_string(text)) {
            TextDelta d;
            json_.append_string(text, d.text);
            out.emplace_back(std::move(d));
        }
        if (delta_type == "thinking_delta") {
            ReasoningDelta r;
            json_.append_string(json_.get(delta, "thinking"), r.text);
            if (!r.text.empty())
                out.emplace_back(std::move(r));
        } else if (delta_type == "signature_delta") {
            ReasoningSignature s;
            json_.append_string(json_.get(delta, "signature"), s.signature);
            if (!s.signature.empty())
                out.emplace_back(std::move(s));
        }
    } else if (t == "content_block_stop") {
        uint64_t i = json_.uint(json_.get(root, "index")).value_or(0);
        for (auto* calls : {&anthropic_calls_, &server_calls_}) {
            auto it = calls->find(i);
            if (it == calls->end())
                continue;
            ToolCallRef call = std::move(it->second);
            calls->erase(it);
            if (!call.name.empty())
                out.emplace_back(ToolCall{std::move(call)});
        }
    }
}

void StreamParser::feed_ollama(const UsageSlot& usage, std::vector<StreamEvent>& out)
{
    Ref root = json_.root();
    if (Ref error = json_.get(root, "error"); !json_.is_null_or_absent(error)) {
        // Ollama reports errors as a plain string.
        auto text = json_.string(error);
        out.emplace_back(Error{text ? *text : errors::error_event_message(json_.to_json(error))});
        return;
    }
    Ref message = json_.get(root, "message");
    if (Ref content = json_.get(message, "content"); json_.is_string(content)) {
        TextDelta t;
        json_.append_string(content, t.text);
        out.emplace_back(std::move(t));
    }
    Ref calls = json_.get(message, "tool_calls");
    if (json_.is_array(calls)) {
        for (Ref el = json_.first_child(calls); el.ok(); el = json_.next_sibling(el)) {
            ++ollama_call_count_;
            Ref fn = json_.get(el, "function");
            ToolCallRef call;
            call.id = "call_" + std::to_string(ollama_call_count_);
            call.name = json_.string(json_.get(fn, "name")).value_or("");
            Ref args = json_.get(fn, "arguments");
            if (json_.is_object(args)) {
                call.arguments = to_compact_json(json_.to_json(args));
            } else if (auto s = json_.string(args);
                       s && Json::parse(*s, nullptr, false).is_object()) {
                call.arguments = std::move(*s);
            } else {
                call.arguments = "{}";
            }
            out.emplace_back(ToolCall{std::move(call)});
        }
    }
    if (json_.is_true(json_.get(root, "done"))) {
        LlmUsage r;
        r.input = json_.uint(json_.get(root, "prompt_eval_count")).value_or(0);
        r.output = json_.uint(json_.get(root, "eval_count")).value_or(0);
        report(usage, r);
    }
}

std::vector<StreamEvent> StreamParser::finish()
{
    std::vector<StreamEvent> out;
    // The model's order: by index (map order).
    for (auto& [index, pending] : openai_calls_)
        if (!pending.call.name.empty())
            out.emplace_back(ToolCall{std::move(pending.call)});
    openai_calls_.clear();
    have_openai_call_ = false;
    for (auto& [index, call] : server_calls_)
        if (!call.name.empty())
            out.emplace_back(ToolCall{std::move(call)});
    server_calls_.clear();
    return out;
}

}  // namespace pelunox::llm::stream
