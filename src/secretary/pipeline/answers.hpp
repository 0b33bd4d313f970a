#pragma once
// Reading the JSON answers of the Secretary's model: a Markdown fence
// around the object, an answer cut off by the output limit, the analysis
// envelope, and texts cut to a number of characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::secretary::pipeline {

// The text trimmed, without a leading "```json" (or "```") and a trailing
// "```", trimmed again.
std::string strip_json_fence(std::string_view text);

// The longest complete object an answer cut off inside its outermost object
// can still be closed into, or none.
std::optional<Json> repair_truncated_json(std::string_view text);

namespace detail {
// The same repair reading every cut point in turn, without passing over
// those whose open brackets cannot match the closers: the plain form that
// the faster one must agree with, for the tests and the benchmark.
std::optional<Json> repair_truncated_json_trying_every_cut(std::string_view text);
}  // namespace detail

// One answer of the app analysis.
struct ExploreResponse {
    bool done = false;
    std::string explore;
    std::optional<Json> analysis;  // null counts as absent

    static const json::RecordDesc<ExploreResponse>& record();
};

// The envelope read with read_model_answer; the error is the reader's.
Result<ExploreResponse> parse_explore(std::string_view text);

// The first `n` characters (code points) and "…" when the text is longer,
// else the text.
std::string truncate(std::string_view text, std::size_t n);

// How every plan reader of the Secretary reads a model's answer: the fence
// removed, a strict read of the record, else the record read from the
// repaired answer; a failure reports the first read's error.
template <json::Record T>
Result<T> read_model_answer(std::string_view text)
{
    const std::string stripped = strip_json_fence(text);
    auto first = json::read_json_record<T>(stripped);
    if (first)
        return std::move(*first);
    if (auto repaired = repair_truncated_json(stripped)) {
        if (auto again = json::read_json_record<T>(repaired->dump()))
            return std::move(*again);
    }
    return fail(first.error().to_string());
}

}  // namespace pelunox::secretary::pipeline
