#pragma once
// Readers of a model's step text: the final-answer marker written outside a
// code action ("final_answer" followed by a call with a string literal, or by
// a JSON object whose "answer" is a string) and the tail lengths a streaming
// reader holds back because they may still grow into one. Pure functions;
// none of them fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::agent::streaming {

inline constexpr std::string_view kFinalAnswerWord = "final_answer";

// The prose before the first complete marker (trailing white space removed)
// and the marker's answer; with no complete marker, the whole text unchanged
// and no answer. The call form reads one Python string literal (prefixes
// f/F/r/R, single, double and triple quotes, the interpreter's escapes); the
// JSON form needs a balanced object that parses and whose "answer" is a string.
struct MarkerSplit {
    std::string prose;
    std::optional<std::string> answer;
    bool operator==(const MarkerSplit&) const = default;
};
MarkerSplit split_final_answer_marker(std::string_view text);

// Bytes at the end of the text that may still become a JSON-form marker: from
// the last "final_answer" to the end when nothing but white space follows it
// or a "{" whose object is not closed yet; else 0.
size_t unfinished_marker_tail_len(std::string_view text);

// The end (one past the closing brace) of the JSON object whose "{" is at
// `open`, counting braces outside JSON strings (a backslash inside a string
// makes the next character plain); nothing when the text ends first.
std::optional<size_t> json_object_end(std::string_view text, size_t open);

// Bytes at the end of the text that may still become a call-form marker:
// from the last "final_answer" to the end when only white space, "(" and the
// start of a string literal not closed yet follow it; else 0.
size_t unfinished_call_marker_tail_len(std::string_view text);

// As unfinished_marker_tail_len, but a text ending in a proper prefix of
// "final_answer" ("f" .. "final_answe") holds back that prefix.
size_t incomplete_marker_tail_len(std::string_view text);

}  // namespace pelunox::agent::streaming
