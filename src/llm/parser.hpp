#pragma once
// StreamParser: turns the lines of one streamed provider reply into stream
// events, in the wire format given at creation:
//   Ollama     one JSON object per line
//   Anthropic  Anthropic Messages server-sent events (also DeepSeek)
//   OpenAi     OpenAI-compatible Chat Completions server-sent events
//
// Use: one parser per stream; feed() every complete line (trimmed, not empty,
// in arrival order; also the unterminated last line of the body), then
// finish() once at the end (not after a cancel). Lines that are not JSON,
// unknown events and missing fields yield nothing.
//
// A top-level JSON object with a non-null "error" member yields one Error
// event in every dialect (Anthropic also for "type": "error"), so a plain
// JSON error body is reported when fed as a line.
//
// Tool calls: Ollama calls come out at once; OpenAI-compatible calls and
// server tool calls left open come out of finish() in the model's order
// (index, then first appearance); Anthropic "tool_use" blocks come out at
// their "content_block_stop". While a `final_answer` or file-writing call
// streams, AnswerDelta / FileWriteDelta previews are emitted.
//
// Usage reports go to the usage slot. Providers that repeat cumulative usage
// in several chunks are counted once: per stream, each counter keeps the
// largest value reported, and only the growth is added to the slot.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "llm/endpoint.hpp"
#include "llm/event.hpp"
#include "llm/line_json.hpp"
#include "llm/live_preview.hpp"
#include "llm/usage.hpp"

namespace pelunox::llm::stream {

class StreamParser {
public:
    explicit StreamParser(WireFormat format);

    // Decodes one line; appends its events to `out`.
    void feed(std::string_view line, const UsageSlot& usage, std::vector<StreamEvent>& out);
    std::vector<StreamEvent> feed(std::string_view line, const UsageSlot& usage);

    // The events still held at the end of the stream; a second call yields
    // nothing.
    std::vector<StreamEvent> finish();

    WireFormat format() const { return format_; }

private:
    struct PendingCall {
        ToolCallRef call;
        uint64_t order = 0;  // first appearance, for calls without an index
    };

    void feed_openai(const UsageSlot& usage, std::vector<StreamEvent>& out);
    void feed_anthropic(const UsageSlot& usage, std::vector<StreamEvent>& out);
    void feed_ollama(const UsageSlot& usage, std::vector<StreamEvent>& out);
    void preview(uint64_t key, const ToolCallRef& call, std::vector<StreamEvent>& out);
    void report(const UsageSlot& usage, const LlmUsage& report);
    uint64_t openai_index_for(LineJson::Ref element);

    WireFormat format_;
    LineJson json_;
    std::map<uint64_t, PendingCall> openai_calls_;
    std::map<uint64_t, ToolCallRef> anthropic_calls_;
    std::map<uint64_t, ToolCallRef> server_calls_;
    std::map<uint64_t, LivePreview> previews_;
    uint64_t latest_openai_index_ = 0;
    bool have_openai_call_ = false;
    uint64_t next_order_ = 0;
    uint64_t ollama_call_count_ = 0;
    LlmUsage reported_;  // largest value per counter seen in this stream
};

}  // namespace pelunox::llm::stream
