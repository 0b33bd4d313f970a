/*
 * Maps a wire format to its shared dialect object and supplies the JSON helpers with which the
 * dialects build bodies and read replies. The default stream_body_text serialises whatever the
 * virtual stream_body returns, so a dialect that overrides only the latter still sends matching
 * text.
 */
#include "llm/dialect.hpp"

#include "llm/dialects.hpp"

namespace pelunox::llm {

std::string Dialect::stream_body_text(const ModelEndpoint& endpoint, const Json& tools, bool has_tools,
                                      const std::vector<ChatRequestMessage>& messages,
                                      const std::vector<std::string>& stop) const
{
    return to_compact_json(stream_body(endpoint, tools, has_tools, messages, stop));
}

const Dialect& dialect_for(WireFormat format)
{
    switch (format) {
    case WireFormat::Anthropic:
        return dialects::anthropic();
    case WireFormat::Ollama:
        return dialects::ollama();
    case WireFormat::OpenAi:
        break;
    }
    // Placed after the switch so that a value outside the enumerators also gets a dialect.
    return dialects::openai();
}

}  // namespace pelunox::llm

namespace pelunox::llm::dialects {

Json body_object()
{
    Json body = Json::object();
    body.get_ref<Json::object_t&>().reserve(12);
    return body;
}

Json string_array(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

Json cache_mark()
{
    Json mark = Json::object();
    mark["type"] = "ephemeral";
    return mark;
}

const Json* member(const Json& v, const char* key)
{
    if (!v.is_object())
        return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::optional<uint64_t> count_at(const Json& reply, std::initializer_list<const char*> path)
{
    const Json* v = &reply;
    // Goes one object deeper per key: {"usage", "input_tokens"} on {"usage":{"input_tokens":7}}
    // ends at 7. A missing key or a non-object on the way gives no count.
    for (const char* key : path) {
        v = member(*v, key);
        if (!v)
            return std::nullopt;
    }
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    // A non-negative number may be stored as signed, so that form is accepted too; -1 and 7.0 are
    // not.
    if (v->is_number_integer() && v->get<int64_t>() >= 0)
        return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

}  // namespace pelunox::llm::dialects
