#pragma once
// The three dialect objects, one per wire format (dialect_for picks one), and
// the small pieces their request bodies share.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/dialect.hpp"

namespace pelunox::llm::dialects {

const Dialect& openai();
const Dialect& anthropic();
const Dialect& ollama();

// An empty object with room for the members of a request body: adding them
// never moves the ones already in, which the object's vector would copy
// (the messages among them), since its keys are const.
Json body_object();

// A JSON array of the strings.
Json string_array(const std::vector<std::string>& items);

// {"type":"ephemeral"}, the prompt-cache mark.
Json cache_mark();

// The member `key` of an object, or null.
const Json* member(const Json& v, const char* key);

// The value at `path` when it is a non-negative JSON integer.
std::optional<uint64_t> count_at(const Json& reply, std::initializer_list<const char*> path);

}  // namespace pelunox::llm::dialects
