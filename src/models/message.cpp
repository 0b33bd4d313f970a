/*
 * Converts messages and their token usage to and from JSON. Writing has two paths that must agree
 * byte for byte: to_json builds a value, append_compact_json writes the text directly. Reading
 * goes through one template, read_message, which copies out of a const object and moves out of a
 * mutable one; messages_from_json uses the moving form for each element of a list. The first bad
 * member ends the reading with an error that names it.
 */
#include "models/message.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "core/json/json_text.hpp"

namespace pelunox::models {

Json MessageTokens::to_json() const
{
    Json j = Json::object();
    j["input"] = input;
    j["output"] = output;
    j["reasoning"] = reasoning;
    j["cache_read"] = cache_read;
    j["cache_write"] = cache_write;
    return j;
}

Result<MessageTokens> MessageTokens::from_json(const Json& value)
{
    FieldReader r(value);
    MessageTokens t;
    t.input = TRY(r.get_or<uint64_t>("input", 0));
    t.output = TRY(r.get_or<uint64_t>("output", 0));
    t.reasoning = TRY(r.get_or<uint64_t>("reasoning", 0));
    t.cache_read = TRY(r.get_or<uint64_t>("cache_read", 0));
    t.cache_write = TRY(r.get_or<uint64_t>("cache_write", 0));
    return t;
}

// append_compact_json writes the same members in this order by hand, so a member added, renamed or
// moved here has to change there as well.
Json Message::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["session_id"] = session_id;
    j["role"] = role;
    j["content"] = content;
    j["created_at"] = created_at;
    j["completed_at"] = completed_at;
    Json p = Json::array();
    for (const auto& part : parts)
        p.push_back(part);
    j["parts"] = std::move(p);
    j["tokens"] = tokens.to_json();
    j["cost"] = cost;
    j["provider_id"] = provider_id;
    j["model_id"] = model_id;
    j["context_limit"] = context_limit;
    j["queued"] = queued;
    j["agent"] = agent;
    j["mode"] = mode;
    j["origin_channel"] = origin_channel;
    j["origin_peer"] = origin_peer;
    j["origin_peer_title"] = origin_peer_title;
    return j;
}

using JsonWriter = nlohmann::detail::serializer<Json>;

void Message::append_compact_json(std::string& out) const
{
    // Numbers and the stored parts are written by the serializer itself, so
    // that they come out exactly as to_compact_json writes them.
    JsonWriter writer(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
    // `name` goes out unescaped, so each literal carries its own quotes, colon and leading comma;
    // only the value is escaped.
    const auto text = [&](const char* name, const std::string& value) {
        out += name;
        json_text::append_string(out, value);
    };
    const auto number = [&](const char* name, const Json& value) {
        out += name;
        writer.dump(value, false, false, 0);
    };
    text("{\"id\":", id);
    text(",\"session_id\":", session_id);
    text(",\"role\":", role);
    text(",\"content\":", content);
    text(",\"created_at\":", created_at);
    text(",\"completed_at\":", completed_at);
    out += ",\"parts\":[";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += ',';
        writer.dump(parts[i], false, false, 0);
    }
    out += ']';
    number(",\"tokens\":{\"input\":", Json(tokens.input));
    number(",\"output\":", Json(tokens.output));
    number(",\"reasoning\":", Json(tokens.reasoning));
    number(",\"cache_read\":", Json(tokens.cache_read));
    number(",\"cache_write\":", Json(tokens.cache_write));
    // The leading brace closes the tokens object, which the literal for "input" opened.
    number("},\"cost\":", Json(cost));
    text(",\"provider_id\":", provider_id);
    text(",\"model_id\":", model_id);
    number(",\"context_limit\":", Json(context_limit));
    out += queued ? ",\"queued\":true" : ",\"queued\":false";
    text(",\"agent\":", agent);
    text(",\"mode\":", mode);
    text(",\"origin_channel\":", origin_channel);
    text(",\"origin_peer\":", origin_peer);
    text(",\"origin_peer_title\":", origin_peer_title);
    out += '}';
}

namespace {

// A text member;  taken out of `obj` (not copied) when it may be changed.
template <typename J>
Result<std::string> text_member(J& obj, std::string_view key, const char* fallback)
{
    auto it = obj.find(key);
    // A null `fallback` marks a required member. Otherwise the fallback stands in for a missing
    // member only: one that is present with another type, null included, still fails below.
    if (it == obj.end()) {
        if (!fallback)
            return fail(fmt::format("missing member `{}`", key));
        return std::string(fallback);
    }
    if (!it->is_string())
        return fail(fmt::format("member `{}`: expected a string, found {}", key, json_type_name(*it)));
    // A const object yields a copy. From a mutable one the string is moved, so its content there
    // must not be read again.
    if constexpr (std::is_const_v<J>)
        return it->template get_ref<const std::string&>();
    else
        return std::move(it->template get_ref<std::string&>());
}

// Reads the members of a message; the parts are copied, or moved out of an
// object that may be changed.
template <typename J>
Result<Message> read_message(J& value)
{
    if (!value.is_object())
        return fail(fmt::format("expected an object, found {}", json_type_name(value)));
    // `r` serves only number and boolean members, which text_member never moves from, so the two
    // can take turns on the same object.
    FieldReader r(value);
    Message m;
    m.id = TRY(text_member(value, "id", nullptr));
    m.session_id = TRY(text_member(value, "session_id", nullptr));
    m.role = TRY(text_member(value, "role", nullptr));
    m.content = TRY(text_member(value, "content", nullptr));
    m.created_at = TRY(text_member(value, "created_at", nullptr));
    m.completed_at = TRY(text_member(value, "completed_at", ""));
    if (auto it = value.find("parts"); it != value.end()) {
        if (!it->is_array())
            return fail(fmt::format("member `parts`: expected an array, found {}", json_type_name(*it)));
        m.parts.reserve(it->size());
        for (auto& part : *it) {
            if constexpr (std::is_const_v<J>)
                m.parts.push_back(part);
            else
                m.parts.push_back(std::move(part));
        }
    }
    // Without this member the counts keep their initial 0; null is refused because it is not an
    // object.
    if (auto it = value.find("tokens"); it != value.end()) {
        if (!it->is_object())
            return fail(fmt::format("member `tokens`: expected an object, found {}", json_type_name(*it)));
        m.tokens = TRY_CTX(MessageTokens::from_json(*it), "member `tokens`");
    }
    m.cost = TRY(r.get_or<double>("cost", 0.0));
    m.provider_id = TRY(text_member(value, "provider_id", ""));
    m.model_id = TRY(text_member(value, "model_id", ""));
    m.context_limit = TRY(r.get_or<uint64_t>("context_limit", 0));
    m.queued = TRY(r.get_or<bool>("queued", false));
    m.agent = TRY(text_member(value, "agent", ""));
    m.mode = TRY(text_member(value, "mode", ""));
    m.origin_channel = TRY(text_member(value, "origin_channel", ""));
    m.origin_peer = TRY(text_member(value, "origin_peer", ""));
    m.origin_peer_title = TRY(text_member(value, "origin_peer_title", ""));
    return m;
}

}  // namespace

Result<Message> Message::from_json(const Json& value) { return read_message(value); }

// A named rvalue reference is itself an lvalue, so J becomes plain Json and the moving branches
// are compiled in; the const overload gives J = const Json. After a failure `value` may already
// have lost some of its texts and parts.
Result<Message> Message::from_json(Json&& value) { return read_message(value); }

Result<std::vector<Message>> messages_from_json(Json&& value)
{
    if (!value.is_array())
        return fail(fmt::format("expected an array of messages, found {}", json_type_name(value)));
    std::vector<Message> out;
    out.reserve(value.size());
    // Elements are moved from in place, and the index in the error counts from 0: a bad third
    // element is reported as "message 2".
    for (size_t i = 0; i < value.size(); ++i)
        out.push_back(TRY_CTX(Message::from_json(std::move(value[i])), fmt::format("message {}", i)));
    return out;
}

// The result points into `messages`, so it holds only while that vector and the parts in it stay
// unchanged.
const Json* latest_compaction(const std::vector<Message>& messages)
{
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        for (auto p = m->parts.rbegin(); p != m->parts.rend(); ++p) {
            // Parts are stored unchecked, so one may be a bare string or number.
            if (!p->is_object())
                continue;
            auto type = p->find("type");
            // is_string has to come before get_ref, which throws when the value holds another
            // type.
            if (type != p->end() && type->is_string() && type->get_ref<const std::string&>() == "compaction")
                return &*p;
        }
    }
    return nullptr;
}

}  // namespace pelunox::models
