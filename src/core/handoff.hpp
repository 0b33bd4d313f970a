#pragma once
// The bridge from a plain callback to an asynchronous operation: the value
// it delivers, from any thread, completes the operation on the handler's
// own executor.

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace pelunox {

namespace asio = boost::asio;

namespace async_detail {

// An asynchronous operation completed by a plain callback: `attach` gets a
// callback that may run on any thread; the operation's handler then runs on
// its own executor, which counts as busy until it has.
template <typename Arg, typename Token, typename Attach>
auto handoff(Token&& token, Attach attach)
{
    return asio::async_initiate<Token, void(Arg)>(
        [attach = std::move(attach)](auto handler) mutable {
            auto ex = asio::get_associated_executor(handler);
            auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
            attach([h = std::move(handler), work = std::move(work)](Arg value) mutable {
                asio::post(work,
                           [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
            });
        },
        token);
}

}  // namespace async_detail

}  // namespace pelunox
