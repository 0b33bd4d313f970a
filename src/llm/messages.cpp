/*
 * Builds request messages and stores blank reasoning and empty signatures as absent values, so
 * readers need to test only for presence. Each setter has a form that changes a named message in
 * place and one that allows chaining on a temporary.
 */
#include "llm/messages.hpp"

#include "core/text/unicode.hpp"

namespace pelunox::llm {

bool has_non_white_space(std::string_view s) { return !unicode_trim(s).empty(); }

ChatRequestMessage ChatRequestMessage::simple(std::string role, std::string content)
{
    ChatRequestMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

ChatRequestMessage ChatRequestMessage::with_provider_blocks(std::vector<Json> blocks)
{
    ChatRequestMessage m;
    m.role = "assistant";
    m.provider_blocks = std::move(blocks);
    return m;
}

ChatRequestMessage& ChatRequestMessage::with_images(std::vector<std::string> list) &
{
    images = std::move(list);
    return *this;
}

// The result refers to the same object, so it must be moved or copied from before the temporary
// ends.
ChatRequestMessage&& ChatRequestMessage::with_images(std::vector<std::string> list) &&
{
    images = std::move(list);
    return std::move(*this);
}

ChatRequestMessage& ChatRequestMessage::with_reasoning(std::string text) &
{
    if (has_non_white_space(text))
        reasoning = std::move(text);
    else
        reasoning.reset();
    return *this;
}

ChatRequestMessage&& ChatRequestMessage::with_reasoning(std::string text) &&
{
    // Inside the function *this is an lvalue, so this picks the & overload and does not call
    // itself.
    with_reasoning(std::move(text));
    return std::move(*this);
}

ChatRequestMessage& ChatRequestMessage::with_reasoning_signature(std::string signature) &
{
    if (signature.empty())
        reasoning_signature.reset();
    else
        reasoning_signature = std::move(signature);
    return *this;
}

ChatRequestMessage&& ChatRequestMessage::with_reasoning_signature(std::string signature) &&
{
    with_reasoning_signature(std::move(signature));
    return std::move(*this);
}

}  // namespace pelunox::llm
