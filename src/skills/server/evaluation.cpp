/*
 * Takes one endpoint call from script files to a JSON value or an error text.
 * call_endpoint_blocking hands the inputs to a pool worker; there run_endpoint_call creates a
 * private event loop and drives call_endpoint, which wraps the script, prepares a context and
 * awaits the script's promise. The result is then posted back to the waiting coroutine's executor.
 * Since each call has its own loop and context, calls need no locking against each other here.
 */
#include "skills/server/evaluation.hpp"

#include <algorithm>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "jsengine/context.hpp"
#include "skills/endpoints.hpp"
#include "skills/server/endpoints.hpp"
#include "skills/server/prelude.hpp"
#include "skills/server/worker_pool.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

Error call_failed(const std::string& name, const std::string& reason)
{
    return Error(fmt::format("endpoint '{}' failed: {}", name, reason));
}

// {:g} drops trailing zeros: 120000 ms reads "120s" and 1500 ms "1.5s".
Error time_limit_error(const std::string& name, std::chrono::milliseconds limit)
{
    return call_failed(name, fmt::format("time limit of {:g}s exceeded", static_cast<double>(limit.count()) / 1000.0));
}

// When dump throws, {} takes the value's place, so the wrapper's JSON.parse still gets valid text.
std::string compact_or_empty_object(const Json& value)
{
    try {
        return value.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace

asio::awaitable<Result<Json>> call_endpoint(CallInputs in)
{
    const std::string& name = in.name;
    auto names = endpoint_names(in.skill.dir);
    std::optional<std::string> source;
    // binary_search relies on endpoint_names returning sorted names. Only a listed name is made
    // into a path; an unlisted one and an unreadable file both leave `source` empty and share one
    // error.
    if (std::binary_search(names.begin(), names.end(), name))
        source = read_endpoint(in.skill, std::filesystem::path("server") / "endpoints" / (name + ".js"));
    if (!source)
        co_return fail(fmt::format("endpoint '{}' not found or too large", name));
    // No library is not an error: wrap_endpoint then leaves that section out.
    auto library = read_endpoint(in.skill, std::filesystem::path("server") / "lib.js");
    std::string script = wrap_endpoint(*source, library, compact_or_empty_object(in.args),
                                       compact_or_empty_object(in.session));

    if (auto loaded = jsengine::load_engine(); !loaded)
        co_return fail("js runtime: " + loaded.error().message());
    auto ex = co_await asio::this_coro::executor;
    auto created = jsengine::Context::create(ex);
    if (!created)
        co_return fail("js context: " + created.error().message());
    std::shared_ptr<jsengine::Context> c = *created;

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (in.time_limit) {
        // The clock starts before the helpers and the prelude are set up, so their time counts
        // towards the limit; reading the files does not.
        deadline = std::chrono::steady_clock::now() + *in.time_limit;
        c->set_interrupt([at = *deadline] { return std::chrono::steady_clock::now() >= at; },
                         std::chrono::milliseconds(50));
    }
    // A step that fails once the deadline has passed failed because the
    // engine was stopped.
    auto failed = [&](const std::string& reason) -> Result<Json> {
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return tl::unexpected(time_limit_error(name, *in.time_limit));
        return tl::unexpected(call_failed(name, reason));
    };

    if (auto bound = register_helpers(*c, in.skill, in.ctx); !bound)
        co_return failed(bound.error().message());
    if (auto prelude = c->evaluate(prelude_source()); !prelude)
        co_return failed(prelude.error().message());
    // The wrapper is an async function called on the spot, so evaluating it gives a promise and
    // not yet the answer.
    auto completion = c->evaluate(script);
    if (!completion)
        co_return failed(completion.error().message());
    if (!c->is_promise(*completion))
        co_return failed(jsengine::conversion_error(c->type_name(*completion), "promise").message());
    jsengine::Value promise = c->hold(*completion);

    jsengine::Settled settled;
    if (deadline) {
        asio::steady_timer timer(ex, *deadline);
        // The first to finish wins and the other is cancelled: index 0 is the settled promise,
        // index 1 the timer. The timer covers a script that is waiting, when no script code is
        // running for the interrupt to stop.
        auto raced = co_await (c->settle(promise.get()) || timer.async_wait(asio::use_awaitable));
        if (raced.index() == 1)
            co_return tl::unexpected(time_limit_error(name, *in.time_limit));
        settled = std::move(std::get<0>(raced));
    } else {
        settled = co_await c->settle(promise.get());
    }
    // Exceptions thrown by the endpoint normally do not arrive here, as the wrapper's catch has
    // already turned them into a fulfilled answer.
    if (!settled.fulfilled)
        co_return failed(jsengine::exception_error().message());
    auto text = c->as_text(settled.value.get());
    if (!text)
        co_return failed(jsengine::conversion_error(c->type_name(settled.value.get()), "string").message());
    try {
        co_return Json::parse(*text);
    } catch (const std::exception& e) {
        co_return fail(fmt::format("endpoint '{}' returned non-JSON ({}): {}", name, e.what(), utf8_first_chars(*text, 200)));
    }
}

Result<Json> run_endpoint_call(CallInputs in)
{
    // Stays empty until the completion handler has run, which is how the check after the loop
    // tells that the call never finished.
    std::optional<Result<Json>> outcome;
    try {
        asio::io_context io(1);
        asio::co_spawn(io, call_endpoint(std::move(in)), [&](std::exception_ptr error, Result<Json> result) {
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    outcome = fail(std::string("endpoint task panicked: ") + e.what());
                } catch (...) {
                    outcome = fail("endpoint task panicked: unknown exception");
                }
            } else {
                outcome = std::move(result);
            }
            // Without this, run() would go on for as long as the script's leftover timers or
            // sockets had work.
            io.stop();
        });
        io.run();
        // Leaving the scope ends every task the script left behind: pending
        // requests, timers and its WebSocket connections.
    } catch (const std::exception& e) {
        return fail(std::string("endpoint runtime: ") + e.what());
    }
    if (!outcome)
        return fail("endpoint task panicked: the event loop ended early");
    return std::move(*outcome);
}

asio::awaitable<Result<Json>> call_endpoint_blocking(CallInputs in)
{
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Json>)>(
        [ex, &in](auto handler) mutable {
            // Keeps the caller's event loop from running out of work and returning while the call
            // is on the worker.
            auto work = asio::make_work_guard(ex);
            // Moves `in` out of the coroutine frame, so the worker holds no reference to a caller
            // that may stop waiting.
            run_on_worker([handler = std::move(handler), work = std::move(work), in = std::move(in)]() mutable {
                Result<Json> result = run_endpoint_call(std::move(in));
                auto target = asio::get_associated_executor(handler, work.get_executor());
                // Posted, not called directly, so the caller resumes on its own executor and not
                // on the worker thread.
                asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable);
}

}  // namespace pelunox::skills::server
