/*
 * Builds the global `pn` object through which an endpoint script reaches HTTP, base64, WebSockets,
 * stored state and the event sink. call_endpoint runs register_helpers before the prelude and the
 * script. Members that have to wait return a promise, the others answer at once, and a bad
 * argument ends a member through TRY before it does its work.
 */
#include "skills/server/host_object.hpp"

#include <memory>

#include "jsengine/args.hpp"
#include "script_host/codec.hpp"
#include "script_host/promise_member.hpp"
#include "skills/server/http_native.hpp"
#include "skills/server/state_store.hpp"
#include "skills/server/ws_registry.hpp"

namespace pelunox::skills::server {

using jsengine::Args;
using jsengine::Context;

Result<void> register_helpers(Context& c, const EndpointSkill& skill_in, const EndpointCtx& ctx_in)
{
    // The native functions outlive this call, so they share constant copies in place of references
    // to the parameters.
    auto skill = std::make_shared<const EndpointSkill>(skill_in);
    auto ctx = std::make_shared<const EndpointCtx>(ctx_in);
    JSObjectRef pn = c.object();
    auto member = [&](std::string_view name, jsengine::NativeFn fn) { return c.set(pn, name, c.function(std::move(fn))); };

    // The allowed origins come from the skill and not from an argument, so the script cannot widen
    // them.
    TRY(member("__http", [skill](const Args& a) -> Result<JSValueRef> {
        std::string url = TRY(a.text(0));
        std::string options = TRY(a.text(1));
        return script_host::text_promise(a.context(),
                                         pn_http(skill->allowed_origins, std::move(url), std::move(options)));
    }));
    TRY(member("__b64enc", [](const Args& a) -> Result<JSValueRef> {
        return a.context().text(script_host::base64_encode(TRY(a.bytes(0))));
    }));
    // Malformed base64 gives an empty string, not an error, so the script sees the same result as
    // for empty input.
    TRY(member("__b64dec", [](const Args& a) -> Result<JSValueRef> {
        auto bytes = script_host::base64_decode_strict(TRY(a.text(0)));
        return a.context().byte_text(bytes ? *bytes : std::string());
    }));
    // The owner key goes with every WebSocket operation, tying a handle to its skill; the script
    // supplies only the number.
    TRY(member("__wsConnect", [skill, limit = ctx->ws_handshake_limit](const Args& a) -> Result<JSValueRef> {
        std::string url = TRY(a.text(0));
        std::string headers = TRY(a.text(1));
        return script_host::text_promise(a.context(), ws_connect(skill->owner_key(), skill->allowed_origins,
                                                                 std::move(url), std::move(headers), limit));
    }));
    TRY(member("__wsSend", [skill](const Args& a) -> Result<JSValueRef> {
        auto handle = static_cast<std::uint32_t>(TRY(a.number(0)));
        std::string bytes = TRY(a.bytes(1));
        return script_host::text_promise(a.context(), ws_send(skill->owner_key(), handle, std::move(bytes)));
    }));
    TRY(member("__wsRecv", [skill](const Args& a) -> Result<JSValueRef> {
        auto handle = static_cast<std::uint32_t>(TRY(a.number(0)));
        std::uint64_t limit = TRY(a.number(1));
        return script_host::text_promise(a.context(), ws_recv(skill->owner_key(), handle, limit));
    }));
    TRY(member("__wsClose", [skill](const Args& a) -> Result<JSValueRef> {
        ws_close(skill->owner_key(), static_cast<std::uint32_t>(TRY(a.number(0))));
        return a.context().undefined();
    }));
    // Loads the state afresh on each call. With {"a":{"k":1}} and namespace "a", key "k" gives the
    // text "1"; a missing key, a missing namespace or a state that is no object gives "null".
    TRY(member("__stateGet", [skill, ctx](const Args& a) -> Result<JSValueRef> {
        std::string key = TRY(a.text(0));
        Json state = skill_state_load(*skill);
        Json value;
        if (state.is_object()) {
            auto space = state.find(ctx->state_ns());
            if (space != state.end() && space->is_object())
                if (auto it = space->find(key); it != space->end())
                    value = *it;
        }
        return a.context().text(to_compact_json(value));
    }));
    // Text that parse_json refuses is stored as null, and the script gets undefined either way.
    TRY(member("__stateSet", [skill, ctx](const Args& a) -> Result<JSValueRef> {
        std::string key = TRY(a.text(0));
        std::string text = TRY(a.text(1));
        auto parsed = parse_json(text);
        skill_state_set_namespaced(*skill, ctx->state_ns(), key, parsed ? *parsed : Json());
        return a.context().undefined();
    }));
    // Without a sink the event is dropped silently. A payload that is not an object, such as [1],
    // is published as {}.
    TRY(member("__emit", [ctx](const Args& a) -> Result<JSValueRef> {
        std::string text = TRY(a.text(0));
        if (!ctx->emit_sink.empty()) {
            auto parsed = parse_json(text);
            ctx->emit_sink.publish(ctx->emit_sink.channel_id,
                                   parsed && parsed->is_object() ? *parsed : Json::object());
        }
        return a.context().undefined();
    }));
    // Attached last: if any member fails to register, the script's global object never receives a
    // partly filled `pn`.
    return c.set(c.global(), "pn", pn);
}

}  // namespace pelunox::skills::server
