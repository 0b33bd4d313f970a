#pragma once
// What the extractor model proposes: memories cut out of its reply, and the
// two messages that ask for them.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::memory_extract {

// One memory proposed by the extractor.
struct ExtractedMemory {
    std::string kind;
    std::string body;

    bool operator==(const ExtractedMemory&) const = default;
};

// The memories of a reply: the "memories" array of its first JSON object
// (an element's kind defaults to "fact", unknown kinds and blank bodies drop
// it), or, when the object has no such array, its flattened leaf facts.
Result<std::vector<ExtractedMemory>> parse_memories(std::string_view reply);

// Every non-blank string leaf of the object as a fact "path: text", the path
// made of the keys joined with "." in reply order; a string array gives one
// fact per non-blank string. Numbers, booleans and null give nothing.
std::vector<ExtractedMemory> flatten_leaf_facts(const Json& object);

// The system message of the extractor call.
std::string extractor_prompt();
// The user message: the conversation window and the request.
std::string extractor_request(std::string_view window);

}  // namespace pelunox::memory_extract
