// The readers of a model's step text: code blocks, the final-answer marker,
// tool-call markup, a JSON object written as the action, and the argument
// text of a native tool call (cut or with raw control characters). The tail
// lengths a streaming reader holds back never exceed the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "agent/exec/args_parse.hpp"
#include "agent/output/output_code.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "core/json/json.hpp"
#include "fuzz_input.hpp"

namespace streaming = pelunox::agent::streaming;
namespace args = pelunox::agent::args;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto code = streaming::parse_code_blobs(text))
        (void)streaming::fix_final_answer_code(*code);
    (void)streaming::strip_code_block(text);
    (void)streaming::fix_final_answer_code(text);
    (void)streaming::strip_trailing_literal_escapes(text);

    (void)streaming::split_final_answer_marker(text);
    fuzz::check(streaming::unfinished_marker_tail_len(text) <= text.size(), "the marker tail lies in the text");
    fuzz::check(streaming::incomplete_marker_tail_len(text) <= text.size(), "the marker prefix lies in the text");
    if (size_t open = text.find('{'); open != std::string_view::npos)
        if (auto end = streaming::json_object_end(text, open))
            fuzz::check(*end > open && *end <= text.size(), "an object ends inside the text");

    (void)streaming::clean_narration(text);
    fuzz::check(streaming::incomplete_tool_tag_tail_len(text) <= std::min<size_t>(120, text.size()),
                "the tag tail lies in the text");
    auto recovery = streaming::try_json_tool_call_recovery(text);
    if (auto* call = std::get_if<streaming::JsonRecoveryCall>(&recovery))
        fuzz::check(call->start < call->end && call->end <= text.size(), "a recovered call lies in the text");
    if (auto* other = std::get_if<streaming::JsonRecoveryNotACall>(&recovery))
        fuzz::check(other->start < other->end && other->end <= text.size(), "a quoted object lies in the text");
    (void)streaming::prose_looks_like_action_plan(text);

    // The same text as the arguments of a native call.
    if (auto parsed = args::parse_tool_args(text)) {
        (void)args::get_tool_arg(*parsed, "path");
        (void)args::content_tool_arg(*parsed, "content");
        (void)args::int_tool_arg(*parsed, "limit");
        (void)streaming::json_object_to_call(*parsed);
    }
    (void)args::repair_json_control_chars(text);
    return 0;
}
