#pragma once
// Pieces of OpenAI-compatible answers for scripted providers: the "data"
// payloads of a Chat Completions stream (text, tool call, usage) and a whole
// non-streamed answer. Reply::openai_sse frames the payloads.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/json.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {

// A stream chunk carrying answer text.
inline std::string content_payload(const std::string& text)
{
    return Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// The closing usage chunk (no choices).
inline std::string usage_payload(uint64_t input, uint64_t output)
{
    return Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", input}, {"completion_tokens", output}}}}
        .dump();
}

// A stream chunk carrying one whole tool call ("call_<index>"); `arguments`
// is the arguments text as it stands, JSON or not.
inline std::string tool_call_payload(std::size_t index, const std::string& name, const std::string& arguments)
{
    Json tc = {{"index", index},
               {"id", "call_" + std::to_string(index)},
               {"type", "function"},
               {"function", {{"name", name}, {"arguments", arguments}}}};
    return Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump();
}

// A plain (non-streamed) answer.
inline Reply plain_answer(const std::string& text)
{
    return Reply::json(200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
                                .dump());
}

}  // namespace pelunox::test
