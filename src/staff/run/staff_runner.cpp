#include "staff/run/staff_runner.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::staff::run {

namespace {

using namespace std::chrono_literals;

// The session the delegated turn works in, once the turn knows it.
class DelegatedSession {
public:
    void set(const std::string& sid)
    {
        std::lock_guard lock(mu_);
        sid_ = sid;
    }
    std::string get() const
    {
        std::lock_guard lock(mu_);
        return sid_;
    }

private:
    mutable std::mutex mu_;
    std::string sid_;
};

std::string with_error_prefix(std::string message)
{
    if (message.size() >= 7 && message.starts_with("Error: "))
        return message;
    return "Error: " + message;
}

std::string delegate(const chat::ChatRuntime& state, const chat::DelegateContext& caller, const Json& args)
{
    if (caller.depth + 1 > kMaxDelegationDepth)
        return "Error: delegation depth limit reached";
    const std::string id = string_member_or_empty(args, "staff");
    auto member = state.staff_handle->staff().lock()->get(id);
    if (!member)
        return fmt::format("Error: staff '{}' not found", id);

    auto session = std::make_shared<DelegatedSession>();
    Delegation delegation{caller.depth + 1, [session](const std::string& sid) { session->set(sid); }};
    auto done = boost::asio::co_spawn(
        state.runs->executor(),
        run_turn_sync(state, std::move(*member), "", string_member_or_empty(args, "session_key"),
                      string_member_or_empty(args, "task"), std::nullopt, std::move(delegation)),
        boost::asio::use_future);

    // The caller's interrupt reaches the member's turn: its cancel flag is
    // set as soon as the turn has one (a mark waits for a turn not started).
    bool marked = false;
    std::string cancelled_sid;
    while (done.wait_for(50ms) != std::future_status::ready) {
        if (!caller.interrupt || !caller.interrupt->load())
            continue;
        std::string sid = session->get();
        if (sid.empty())
            continue;
        cancelled_sid = sid;
        if (!state.cancel_flags->cancel(sid) && !marked) {
            state.cancel_flags->mark_pending_cancel(sid);
            marked = true;
        }
    }
    if (marked)
        state.cancel_flags->clear_pending_cancel(cancelled_sid);
    Result<std::string> reply = done.get();
    if (!reply)
        return with_error_prefix(reply.error().message());
    return std::move(*reply);
}

}  // namespace

std::shared_ptr<chat::DelegateRunner> staff_runner(const chat::ChatRuntime& state, const chat::DelegateContext& caller)
{
    return std::make_shared<chat::DelegateRunner>(
        [state, caller](const Json& args) { return delegate(state, caller, args); });
}

}  // namespace pelunox::staff::run
