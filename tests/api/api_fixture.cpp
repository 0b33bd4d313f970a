/*
 * Builds the router over the fixture's state, lets the test adjust it, then moves it into a
 * running test server through which every later request goes.
 */
#include "api/api_fixture.hpp"

namespace pelunox::test {

RoutedApi::RoutedApi(const std::function<void(api::Router&)>& adjust)
{
    auto r = api::router(state);
    if (!r)
        throw std::runtime_error(r.error().to_string());
    if (adjust)
        adjust(*r);
    server = std::make_unique<TestServer>(std::move(*r));
}

RoutedApi::~RoutedApi() { events::end_streams(app->events); }

HttpResult RoutedApi::call(const std::string& method, const std::string& target, const std::string& body,
                           std::vector<std::pair<std::string, std::string>> headers)
{
    if (!body.empty())
        headers.emplace_back("Content-Type", "application/json");
    return http_call(port(), method, target, headers, body);
}

Json RoutedApi::json(const std::string& method, const std::string& target, const std::string& body)
{
    auto r = call(method, target, body);
    auto v = parse_json(r.body);
    // A body that does not parse and a literal null look alike here; use call() to tell them
    // apart.
    return v ? *v : Json();
}

}  // namespace pelunox::test
