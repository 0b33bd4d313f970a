#include "script_host/run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/client.hpp"
#include "jsengine/context.hpp"
#include "script_host/host_object.hpp"
#include "script_host/prelude.hpp"
#include "script_host/script_calls.hpp"
#include "script_host/script_files.hpp"
#include "script_host/server.hpp"
#include "script_host/sockets.hpp"
#include "script_host/tls.hpp"
#include "script_host/websockets.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;

namespace {

// Which source ended the run loop, and how.
using Finish = asio::experimental::channel<void(boost::system::error_code, Result<void>)>;

// Reports the end of one source of the run loop, with its error prefix.
struct SourceEnded {
    std::shared_ptr<Finish> finish;
    const char* prefix;
    void operator()(std::exception_ptr error, Result<void> result) const
    {
        if (error)
            result = fail("internal error");
        if (!result && *prefix)
            result = fail(std::string(prefix) + result.error().message());
        finish->try_send(boost::system::error_code{}, std::move(result));
    }
};

std::string wrap(std::string_view label, std::string_view source)
{
    std::string out = "(function(){ /* ";
    out += label;
    out += " */\n";
    out += source;
    out += "\n})();";
    return out;
}

void host_log(const RunInputs& in, std::string_view what)
{
    log_line(in.log_file, fmt::format("[{}] {}", in.name, what));
}

asio::awaitable<Result<void>> main_task(std::shared_ptr<jsengine::Context> c, const RunInputs& in,
                                        ScriptList libs, std::string entry_source)
{
    if (auto prelude = c->evaluate(prelude_source()); !prelude)
        co_return tl::unexpected(prelude.error());
    for (const auto& [file, source] : libs) {
        auto evaluated = c->evaluate(wrap("lib/" + file, source));
        if (!evaluated) {
            host_log(in, fmt::format("lib '{}' failed: {}", file, evaluated.error().message()));
            co_return tl::unexpected(evaluated.error());
        }
    }
    if (auto entry = c->evaluate(wrap(in.entry, entry_source)); !entry)
        co_return tl::unexpected(entry.error());
    JSValueRef main = c->get(c->global(), "main");
    if (!c->is_callable(main))
        co_return tl::unexpected(jsengine::conversion_error("globals", "plugin must define main()"));
    auto returned = c->call(main, {});
    if (!returned)
        co_return tl::unexpected(returned.error());
    if (!c->is_promise(*returned))
        co_return tl::unexpected(jsengine::conversion_error("main()", "promise"));
    auto promise = c->hold(*returned);
    jsengine::Settled settled = co_await c->settle(promise.get());
    if (!settled.fulfilled)
        co_return tl::unexpected(jsengine::exception_error());
    if (!c->as_text(settled.value.get()))
        co_return tl::unexpected(jsengine::conversion_error(c->type_name(settled.value.get()), "string"));
    co_return ok();
}

asio::awaitable<Result<void>> stop_check(std::shared_ptr<std::atomic<bool>> stop)
{
    asio::steady_timer ticker(co_await asio::this_coro::executor);
    for (;;) {
        if (stop->load())
            co_return ok();
        ticker.expires_after(std::chrono::milliseconds(300));
        co_await ticker.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Result<void>> dispatch_loop(std::shared_ptr<jsengine::Context> c, std::shared_ptr<DispatchChannel> rx)
{
    for (;;) {
        auto [ec, req] = co_await rx->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return ok();
        auto [status, body] = co_await call_dispatch(*c, req.method, req.path, req.query, req.body);
        req.reply->send(status, std::move(body));
    }
}

asio::awaitable<Result<void>> callback_loop(std::shared_ptr<jsengine::Context> c, std::shared_ptr<CallbackChannel> rx)
{
    for (;;) {
        auto [ec, item] = co_await rx->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return ok();
        co_await call_complete(*c, item.first, item.second);
    }
}

// The set-up and the run loop, as one task on the run's event loop.
asio::awaitable<Result<void>> host_run(const RunInputs& in)
{
    auto ex = co_await asio::this_coro::executor;

    // Not inherited by the programs the host starts (a popen, a fork): one
    // of them would hold the port after a stop and keep the next start off.
    auto opened = http::Listener::open(ex, "127.0.0.1", in.port);
    if (!opened)
        co_return fail(fmt::format("bind 127.0.0.1:{}: {}", in.port, opened.error().message));
    http::Listener listener = std::move(*opened);
    auto tls = build_tls_connector();
    if (!tls) {
        host_log(in, fmt::format("TLS setup failed: {}", tls.error().message()));
        co_return tl::unexpected(tls.error());
    }
    auto client = std::make_shared<http::Client>(ex, host_http_options(true));
    auto libs = load_scripts(in.folder, "lib");
    if (!libs)
        co_return tl::unexpected(libs.error());
    std::filesystem::path entry_path = in.folder / in.entry;
    auto entry_source = read_utf8_file(entry_path);
    if (!entry_source)
        co_return fail(fmt::format("read {}: {}", entry_path.string(), entry_source.error().message()));
    if (entry_source->size() > kMaxScriptBytes)
        co_return fail(fmt::format("entry script too large: {}", entry_path.string()));
    auto dispatch = std::make_shared<DispatchChannel>(ex, kDispatchCapacity);
    auto callbacks = std::make_shared<CallbackChannel>(ex, kCallbackCapacity);
    if (auto loaded = jsengine::load_engine(); !loaded)
        co_return fail("js runtime: " + loaded.error().message());
    auto created = jsengine::Context::create(ex);
    if (!created)
        co_return fail("js context: " + created.error().message());
    std::shared_ptr<jsengine::Context> context = *created;
    // A script that computes without pausing is ended by a stop as well.
    context->set_interrupt([stop = in.stop] { return stop->load(); }, std::chrono::milliseconds(300));
    HostInputs host{in.name, in.port, in.token, in.host_url, in.data_dir, in.log_file, client,
                    std::make_shared<SocketTable>(*tls), std::make_shared<WebSocketTable>()};
    if (auto bound = register_bindings(*context, host); !bound)
        co_return fail("bindings: " + bound.error().message());

    // The run loop: the first source to end ends it.
    auto finish = std::make_shared<Finish>(ex, 5);
    asio::co_spawn(ex, main_task(context, in, std::move(*libs), std::move(*entry_source)), SourceEnded{finish, "plugin main: "});
    SrvState state{dispatch, callbacks, in.port};
    asio::co_spawn(ex, serve(listener, state), SourceEnded{finish, "http server: "});
    asio::co_spawn(ex, stop_check(in.stop), SourceEnded{finish, ""});
    asio::co_spawn(ex, dispatch_loop(context, dispatch), SourceEnded{finish, ""});
    asio::co_spawn(ex, callback_loop(context, callbacks), SourceEnded{finish, ""});
    auto [ec, result] = co_await finish->async_receive(asio::as_tuple(asio::use_awaitable));
    listener.close();
    host_log(in, "embedded runtime stopped");
    co_return result;
}

}  // namespace

Result<void> run_blocking(const RunInputs& inputs)
{
    std::optional<Result<void>> outcome;
    {
        asio::io_context io(1);
        asio::co_spawn(io, host_run(inputs), [&](std::exception_ptr error, Result<void> result) {
            outcome = error ? Result<void>(fail("runtime: internal error")) : std::move(result);
            io.stop();
        });
        io.run();
        // Leaving the scope drops every task still on the loop: open
        // connections, pending requests, timers and the script context.
    }
    return outcome ? std::move(*outcome) : fail("runtime: the event loop ended early");
}

}  // namespace pelunox::script_host
