#include "secretary/network/services.hpp"

#include "secretary/adapters/lookup.hpp"
#include "secretary/network/replay.hpp"
#include "secretary/network/session_material.hpp"

namespace pelunox::secretary::network {

adapter::DispatchServices dispatch_services(const SecretaryHandle& state, const WebApp& app)
{
    auto skill = adapter::find_adapter_skill(state, app);
    return dispatch_services_for(app_origins(app.url, skill && skill->adapter ? &*skill->adapter : nullptr));
}

adapter::DispatchServices dispatch_services_for(std::vector<std::string> origins)
{
    adapter::DispatchServices services;
    services.render = [](const skills::ApiTemplate& api, const Args& args) -> std::optional<adapter::ReplayRequest> {
        auto request = render_request(fingerprint_of(api), args);
        if (!request)
            return std::nullopt;
        return adapter::ReplayRequest{std::move(request->method), std::move(request->url),
                                      {request->headers.begin(), request->headers.end()}, std::move(request->body)};
    };
    services.replay = [origins](std::shared_ptr<CdpBackend> browser, adapter::ReplayRequest request)
        -> asio::awaitable<adapter::StepResult<adapter::ReplayAnswer>> {
        HttpRequest http{std::move(request.method), std::move(request.url),
                         {request.headers.begin(), request.headers.end()}, std::move(request.body)};
        // Refused or unencodable requests never reach the page; once the
        // script runs, a failure may come after the request went out.
        if (!in_origins(http.url, origins))
            co_return adapter::untouched("network replay refused: " + http.url + " is not on an origin of the app");
        if (auto script = replay_script(http); !script)
            co_return adapter::untouched(script.error().message());
        auto answer = co_await replay_in_page(std::move(browser), std::move(http), origins);
        if (!answer)
            co_return adapter::uncertain(answer.error().message());
        co_return adapter::ReplayAnswer{answer->status, std::move(answer->text)};
    };
    services.matches = [](const skills::ApiTemplate& api, uint16_t status, const std::string& text) {
        return fingerprint_matches(fingerprint_of(api), status, text);
    };
    services.session_material = [](std::shared_ptr<CdpBackend> browser, skills::Skill skill) {
        return read_session_material(std::move(browser), std::move(skill));
    };
    return services;
}

}  // namespace pelunox::secretary::network
