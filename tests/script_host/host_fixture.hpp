#pragma once
// A script context with the host object and the prelude but no server, for
// the tests of single members.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/client.hpp"
#include "jsengine/context.hpp"
#include "script_host/host_object.hpp"
#include "script_host/prelude.hpp"
#include "script_host/sockets.hpp"
#include "script_host/tls.hpp"
#include "script_host/websockets.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A context with `pnp` and the prelude; `eval` runs an async function body
// and answers the text it resolves with.
struct Host {
    TempDir dir;
    asio::io_context io;
    std::shared_ptr<pelunox::jsengine::Context> ctx = *pelunox::jsengine::Context::create(io.get_executor());

    Host()
    {
        pelunox::script_host::HostInputs in{
            "demo",
            4711,
            std::string(48, 'f'),
            "http://127.0.0.1:8090",
            dir.path(),
            dir.path() / "service.log",
            std::make_shared<pelunox::http::Client>(io.get_executor(), pelunox::script_host::host_http_options(true)),
            std::make_shared<pelunox::script_host::SocketTable>(*pelunox::script_host::build_tls_connector()),
            std::make_shared<pelunox::script_host::WebSocketTable>()};
        EXPECT_TRUE(pelunox::script_host::register_bindings(*ctx, in));
        EXPECT_TRUE(ctx->evaluate(pelunox::script_host::prelude_source()));
    }

    std::string eval(const std::string& body, std::chrono::milliseconds limit = 2s)
    {
        auto promise = ctx->evaluate("(async () => { " + body + " })()");
        if (!promise)
            return "<evaluation failed>";
        auto held = ctx->hold(*promise);
        std::string out = "<pending>";
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            auto s = co_await ctx->settle(held.get());
            out = s.fulfilled ? ctx->as_text(s.value.get()).value_or("<not text>") : "<rejected>";
            io.stop();
        }, asio::detached);
        io.restart();
        io.run_for(limit);
        return out;
    }
    std::string log() const { return read_text(dir.path() / "service.log"); }
};

}  // namespace pelunox::test
