#pragma once
// Pieces of OpenAI-compatible answers for scripted providers: the "data"
// payloads of a Chat Completions stream (text, tool call, usage) and a whole
// non-streamed answer. Reply::openai_sse frames the payloads. Compiled once,
// in openai_payloads.cpp.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/json.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {

// A stream chunk carrying answer text.
std::string content_payload(const std::string& text);

// The closing usage chunk (no choices).
std::string usage_payload(uint64_t input, uint64_t output);

// A stream chunk carrying one whole tool call ("call_<index>"); `arguments`
// is the arguments text as it stands, JSON or not.
std::string tool_call_payload(std::size_t index, const std::string& name, const std::string& arguments);

// A plain (non-streamed) answer.
Reply plain_answer(const std::string& text);

}  // namespace pelunox::test
