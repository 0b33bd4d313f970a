#include "script_host/script_calls.hpp"

#include "script_host/answer.hpp"

namespace pelunox::script_host {

namespace {

std::pair<int, std::string> dispatch_failed(const Error& error)
{
    return {500, server_error_body("dispatch failed: " + error.message())};
}

}  // namespace

boost::asio::awaitable<std::pair<int, std::string>> call_dispatch(jsengine::Context& c, std::string method,
                                                                  std::string path, std::string query,
                                                                  std::string body)
{
    JSValueRef fn = c.get(c.global(), "__pnDispatch");
    if (!c.is_callable(fn))
        co_return dispatch_failed(jsengine::conversion_error(c.type_name(fn), "function"));
    JSValueRef args[] = {c.text(method), c.text(path), c.text(query), c.text(body)};
    auto returned = c.call(fn, args);
    if (!returned)
        co_return dispatch_failed(returned.error());
    if (!c.is_promise(*returned))
        co_return dispatch_failed(jsengine::conversion_error("__pnDispatch", "promise"));
    auto promise = c.hold(*returned);
    jsengine::Settled settled = co_await c.settle(promise.get());
    if (!settled.fulfilled)
        co_return dispatch_failed(jsengine::exception_error());
    auto text = c.as_text(settled.value.get());
    if (!text)
        co_return dispatch_failed(jsengine::conversion_error(c.type_name(settled.value.get()), "string"));
    ShapedAnswer shaped = shape_answer(*text);
    co_return std::pair{shaped.status, std::move(shaped.body)};
}

boost::asio::awaitable<void> call_complete(jsengine::Context& c, std::string state, std::string value)
{
    JSValueRef fn = c.get(c.global(), "__pnCompleteCallback");
    if (!c.is_callable(fn))
        co_return;
    JSValueRef args[] = {c.text(state), c.text(value)};
    auto returned = c.call(fn, args);
    if (!returned || !c.is_promise(*returned))
        co_return;
    auto promise = c.hold(*returned);
    co_await c.settle(promise.get());
}

}  // namespace pelunox::script_host
