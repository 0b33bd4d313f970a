#include "api/state.hpp"

#include "app/app_state.hpp"
#include "companies/company_store.hpp"

namespace pelunox::api {

ApiState ApiState::create(std::shared_ptr<app::AppState> app, asio::any_io_executor ex)
{
    return ApiState{chat::ChatRuntime::create(std::move(app), std::move(ex))};
}

std::string request_company(const ApiState& state, const Headers& headers)
{
    std::string requested;
    if (const std::string* h = headers.find("x-company-id")) {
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
