#include "secretary/login/time_limit.hpp"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace bounded_detail {

namespace {

struct Run {
    explicit Run(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), done(ex, 1) {}
    asio::strand<asio::any_io_executor> strand;
    // Emitted on the strand only: the signal is not safe across threads.
    asio::cancellation_signal stop;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    std::exception_ptr failure;
};

asio::awaitable<void> run_into(std::shared_ptr<Run> run, asio::awaitable<void> work)
{
    try {
        co_await std::move(work);
    } catch (...) {
        run->failure = std::current_exception();
    }
    run->done.try_send(boost::system::error_code{});
}

void stop(const std::shared_ptr<Run>& run)
{
    asio::post(run->strand, [run] { run->stop.emit(asio::cancellation_type::terminal); });
}

}  // namespace

asio::awaitable<bool> ended_within(asio::awaitable<void> work, asio::awaitable<void> limit)
{
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    auto run = std::make_shared<Run>(ex);
    asio::co_spawn(run->strand, run_into(run, std::move(work)),
                   asio::bind_cancellation_slot(run->stop.slot(), asio::detached));
    try {
        auto first = co_await (run->done.async_receive(asio::as_tuple(asio::use_awaitable)) || std::move(limit));
        if (first.index() == 0) {
            if (run->failure)
                std::rethrow_exception(run->failure);
            co_return true;
        }
    } catch (...) {
        stop(run);
        throw;
    }
    stop(run);
    co_return false;
}

}  // namespace bounded_detail

asio::awaitable<void> limit_after(std::chrono::milliseconds limit)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace pelunox::secretary::login
