#pragma once
// Tool arguments as models write them, made readable: the argument text of a
// native call becomes JSON (forgiving raw control characters inside strings
// and objects sent a second time as JSON strings), members are read by fixed
// conventions, and an observation text is judged a failure or not. The
// interpreter's values of code actions become JSON here too.
//
// Content-bearing members ("content", "old_string", "new_string", "text",
// "body") are never trimmed and never unwrapped: a file written through a
// tool call keeps its exact bytes, trailing newlines and JSON text included.
// Every other string member comes back trimmed, and one that holds the JSON
// text of an object or array comes back as that object or array.
//
// All functions are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::executor {
class Value;
}

namespace pelunox::agent::args {

// Whether a member of this name carries content that must arrive unchanged.
bool is_content_key(std::string_view key);

// The argument text of a call as JSON: blank text gives an empty object;
// otherwise the trimmed text read as one strict JSON value, or else its
// repair_json_control_chars form; then unwrap_nested_json. Nothing when
// neither form reads.
std::optional<Json> parse_tool_args(std::string_view text);

// Strings trimmed and nested JSON texts of objects or arrays read, at any
// depth, except the members named by is_content_key, which stay as they are.
// A top-level string is always unwrapped (an argument object sent as one
// JSON string arrives as the object).
Json unwrap_nested_json(Json value);

// Raw tabs, line feeds, carriage returns and other control characters inside
// JSON strings written as escapes; everything else copied.
std::string repair_json_control_chars(std::string_view text);

// JSON as a model wrote it: the text read as one strict JSON value, or else
// its repair_json_control_chars form; nothing when neither reads. Values
// come back as written (no trimming, no unwrapping).
std::optional<Json> read_model_json(std::string_view text);

// The member's text when it is a JSON string, else empty text.
std::string get_tool_arg(const Json& args, std::string_view key);
// Present only when the member is a JSON string (an empty one included).
std::optional<std::string> opt_tool_arg(const Json& args, std::string_view key);
// A JSON integer that fits a signed 64-bit value; absent otherwise.
std::optional<int64_t> int_tool_arg(const Json& args, std::string_view key);
// True only for JSON true.
bool bool_tool_arg(const Json& args, std::string_view key);
// A content member as text: a string exactly as sent; an object or array as
// indented JSON text and any other value as its JSON text (so JSON content
// is never lost); empty text when absent or null.
std::string content_tool_arg(const Json& args, std::string_view key);

struct SliceArgs {
    uint64_t offset = 0;
    uint64_t limit = 0;  // 0: no limit given
    bool toc = false;
};

// `offset` and `limit` (JSON integers, negatives raised to 0, anything else
// 0) and `toc` (true only for JSON true).
SliceArgs read_slice_args(const Json& args);

// Whether an observation reports a failed call: the trimmed text begins with
// "Error:", "The tool call", "File not found", "Could not find the specified
// text", the guard's refusal or the file tools' "Error reading ", "Error
// writing ", "Error editing ", "Error listing " and the office tool's
// "Archive error: ", or contains one of the failure markers
// ("was NOT executed", "refused to run", "not allowed", "permission denied",
// "timed out", "exit code: 1", "exit code: 2", "Traceback (most recent call
// last)"), or reports a non-zero "Exit code: N" on a line of its own (the
// shell tool's form), or is one of the MCP route's failure texts.
bool is_tool_error(std::string_view observation);

// An interpreter value as JSON: None null, bool, int, float (null when not
// finite), str, list as array, dict as object of its str-keyed pairs (a
// repeated key keeps its first place and takes the later value).
Json exec_value_to_json(const executor::Value& value);

// Escapes a model typed literally undone: \n \r \t, \\ and \", \uXXXX; a
// backslash before any other character gives that character; a trailing
// backslash stays.
std::string unescape_tool_string(std::string_view text);

// "\u" and four hexadecimal digits decoded (surrogate pairs joined); broken
// escapes stay as written.
std::string decode_unicode_escapes(std::string_view text);

}  // namespace pelunox::agent::args
