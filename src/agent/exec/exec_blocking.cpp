#include "agent/exec/exec_blocking.hpp"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::agent::exec {

namespace asio = boost::asio;

namespace {

// Long blockers (confirmation questions, shell commands) share the pool, so
// it is generous; threads are idle until a call arrives.
asio::thread_pool& pool()
{
    static asio::thread_pool p(16);
    return p;
}

// The job's coroutine owns its body and label (parameters live in its frame):
// an abandoned caller leaves it running safely.
asio::awaitable<std::string> job(std::string label, std::function<std::string()> body)
{
    try {
        co_return body();
    } catch (const std::exception& e) {
        co_return label + " error: " + e.what();
    } catch (...) {
        co_return label + " error: the task ended abnormally";
    }
}

}  // namespace

asio::awaitable<std::string> run_blocking(std::string label, std::function<std::string()> body)
{
    auto home = co_await asio::this_coro::executor;
    std::string out =
        co_await asio::co_spawn(pool().get_executor(), job(std::move(label), std::move(body)), asio::use_awaitable);
    co_await asio::post(home, asio::use_awaitable);
    co_return out;
}

}  // namespace pelunox::agent::exec
