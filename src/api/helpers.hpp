#pragma once
// Small helpers that endpoint handlers of several families share.
// Characters are Unicode scalar values; lower-casing is Unicode lower-casing.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "unicode/fuzzy_score.hpp"

namespace pelunox::api {

// A submitted configuration value as its field declares it ("type" of the
// field description: "boolean", "number", anything else a string; "default"
// is the fallback).
Json coerce_config_value(const Json& field, const Json& value);

// ASCII letters, digits, "_" and "-" stay, every other character becomes
// one "-"; "" gives "group".
std::string sanitize_id(std::string_view text);

// Subsequence match score of the query in the candidate (0 when it does not
// match; otherwise at least 0.01).
using unicode::fuzzy_score;

// Why a path given to a route cannot reach the file system unchanged (the
// platform would cut it short at a NUL byte and act on another file), or ""
// when it can. `what` names the field in the message.
std::string unusable_path_reason(std::string_view path, std::string_view what = "path");

}  // namespace pelunox::api
