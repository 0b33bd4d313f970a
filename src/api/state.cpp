/*
 * Wraps a new chat runtime as the handlers' state and installs the delegates through which turns
 * reach the runners; apart from that, maps a request's header to a company through the locked
 * company store.
 */
#include "api/state.hpp"

#include "app/app_state.hpp"
#include "chat/delegates.hpp"
#include "companies/company_store.hpp"
#include "groups/run/group_runner.hpp"
#include "staff/handle.hpp"
#include "staff/run/member_guard.hpp"
#include "staff/run/staff_runner.hpp"
#include "subagent/runner.hpp"

namespace pelunox::api {

ApiState ApiState::create(std::shared_ptr<app::AppState> app, asio::any_io_executor ex)
{
    ApiState state{chat::ChatRuntime::create(std::move(app), std::move(ex))};
    state.delegates = turn_delegates();
    return state;
}

std::shared_ptr<const chat::TurnDelegates> turn_delegates()
{
    auto d = std::make_shared<chat::TurnDelegates>();
    // Captures nothing: the guard and staff handle come from the runtime passed at each call.
    d->agent_guard = [](const chat::ChatRuntime& s, const std::string& agent) {
        return staff::run::scoped_guard(s.guard, *s.staff_handle, agent);
    };
    d->staff_runner = staff::run::staff_runner;
    d->subagent_runner = subagent::subagent_runner;
    d->group_runner = groups::run::group_runner;
    return d;
}

std::string request_company(const ApiState& state, const Headers& headers)
{
    std::string requested;
    if (const std::string* h = headers.find("x-company-id")) {
        // One byte outside tab and 32 to 126 discards the whole value, so "café" in UTF-8 resolves
        // as the empty string, just as a missing header does.
        bool clean = true;
        for (char c : *h) {
            auto u = static_cast<unsigned char>(c);
            if (!(u == '\t' || (u >= 32 && u <= 126)))
                clean = false;
        }
        if (clean)
            requested = *h;
    }
    auto companies = state.app->companies().lock();
    return companies->resolve(requested);
}

}  // namespace pelunox::api
