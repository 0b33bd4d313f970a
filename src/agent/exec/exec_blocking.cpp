#include "agent/exec/exec_blocking.hpp"

#include <exception>

#include "core/blocking.hpp"

namespace pelunox::agent::exec {

boost::asio::awaitable<std::string> run_blocking(std::string label, std::function<std::string()> body)
{
    auto guarded = [label = std::move(label), body = std::move(body)]() -> std::string {
        try {
            return body();
        } catch (const std::exception& e) {
            return label + " error: " + e.what();
        } catch (...) {
            return label + " error: the task ended abnormally";
        }
    };
    co_return co_await pelunox::run_blocking(std::move(guarded));
}

}  // namespace pelunox::agent::exec
