#include "script_host/host_object.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jsengine/args.hpp"
#include "script_host/auth_summary.hpp"
#include "script_host/codec.hpp"
#include "script_host/http_member.hpp"
#include "script_host/promise_member.hpp"
#include "script_host/script_files.hpp"
#include "script_host/sockets.hpp"
#include "script_host/state_files.hpp"
#include "script_host/websockets.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;
using jsengine::Args;
using jsengine::Context;

namespace {


asio::awaitable<void> sleep_for(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Result<void> register_bindings(Context& c, const HostInputs& in)
{
    JSObjectRef pnp = c.object();
    JSObjectRef env = c.object();
    TRY(c.set(env, "name", c.text(in.name)));
    TRY(c.set(env, "port", c.number(in.port)));
    TRY(c.set(env, "token", c.text(in.token)));
    TRY(c.set(env, "hostUrl", c.text(in.host_url)));
    TRY(c.set(env, "dataDir", c.text(in.data_dir.string())));
    TRY(c.set(pnp, "env", env));

    auto data_dir = std::make_shared<const std::filesystem::path>(in.data_dir);
    auto log_file = std::make_shared<const std::filesystem::path>(in.log_file);
    auto member = [&](std::string_view name, jsengine::NativeFn fn) { return c.set(pnp, name, c.function(std::move(fn))); };

    TRY(member("pelunoxAuth", [data_dir](const Args& a) -> Result<JSValueRef> {
        return a.context().text(auth_summary_json(*data_dir));
    }));
    TRY(member("log", [log_file](const Args& a) -> Result<JSValueRef> {
        std::string level = TRY(a.text(0));
        std::string message = TRY(a.text(1));
        log_line(*log_file, "[plugin:" + level + "] " + message);
        return a.context().undefined();
    }));
    TRY(member("__sleep", [](const Args& a) -> Result<JSValueRef> {
        std::uint64_t ms = std::min<std::uint64_t>(TRY(a.number(0)), 3600000);
        return void_promise(a.context(), sleep_for(std::chrono::milliseconds(ms)));
    }));
    TRY(member("uuid", [](const Args& a) -> Result<JSValueRef> { return a.context().text(uuid_v4()); }));
    TRY(member("b64enc", [](const Args& a) -> Result<JSValueRef> {
        return a.context().text(base64_encode(TRY(a.bytes(0))));
    }));
    TRY(member("b64dec", [](const Args& a) -> Result<JSValueRef> {
        auto bytes = base64_decode_strict(TRY(a.text(0)));
        return a.context().byte_text(bytes ? *bytes : std::string());
    }));
    auto client = in.http;
    TRY(member("http", [client](const Args& a) -> Result<JSValueRef> {
        std::string url = TRY(a.text(0));
        std::string init = TRY(a.text(1));
        return text_promise(a.context(), http_request(client, std::move(url), std::move(init)));
    }));
    TRY(install_socket_members(c, pnp, in.sockets));
    TRY(install_websocket_members(c, pnp, in.websockets));
    TRY(member("sha256", [](const Args& a) -> Result<JSValueRef> {
        return a.context().text(hex_lower(sha256(TRY(a.text(0)))));
    }));
    TRY(member("randomHex", [](const Args& a) -> Result<JSValueRef> {
        std::uint64_t n = TRY(a.number(0));
        size_t k = n == 0 ? 1 : size_t(std::min<std::uint64_t>(n, 64));
        return a.context().text(hex_lower(random_bytes(k)));
    }));
    TRY(member("stateRead", [data_dir](const Args& a) -> Result<JSValueRef> {
        return a.context().text(read_state(*data_dir, TRY(a.text(0))));
    }));
    TRY(member("stateWrite", [data_dir](const Args& a) -> Result<JSValueRef> {
        std::string key = TRY(a.text(0));
        std::string text = TRY(a.text(1));
        return a.context().boolean(write_state(*data_dir, key, text));
    }));
    TRY(member("configRead", [data_dir](const Args& a) -> Result<JSValueRef> {
        return a.context().text(read_config(*data_dir, TRY(a.text(0))));
    }));
    TRY(c.set(c.global(), "pnp", pnp));
    return ok();
}

}  // namespace pelunox::script_host
