/*
 * Builds each answer as a JSON value and dumps it to text, so quotes and line feeds in the
 * caller's strings come out escaped. The extra pair of braces around a choice makes "choices" an
 * array of one object.
 */
#include "support/openai_payloads.hpp"

namespace pelunox::test {

std::string content_payload(const std::string& text)
{
    return Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

std::string usage_payload(uint64_t input, uint64_t output)
{
    return Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", input}, {"completion_tokens", output}}}}
        .dump();
}

std::string tool_call_payload(std::size_t index, const std::string& name, const std::string& arguments)
{
    // The id follows from the index, so index 2 gives "call_2" and calls with different indexes
    // keep distinct ids.
    Json tc = {{"index", index},
               {"id", "call_" + std::to_string(index)},
               {"type", "function"},
               {"function", {{"name", name}, {"arguments", arguments}}}};
    return Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump();
}

Reply plain_answer(const std::string& text)
{
    return Reply::json(
        200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump());
}

}  // namespace pelunox::test
