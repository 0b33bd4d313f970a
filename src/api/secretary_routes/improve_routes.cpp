/*
 * Starts a fresh analysis or an improvement of one app and answers with the state of the work.
 * Both handlers read the body first, then resolve the app, then await the pipeline, so a bad body
 * is refused before the app is looked up.
 */
#include "api/secretary_routes/improve_routes.hpp"

#include "api/secretary_routes/common.hpp"
#include "secretary/pipeline/improve/run.hpp"
#include "secretary/pipeline/run/pipeline.hpp"

namespace pelunox::api::secretary_routes {

namespace run = secretary::pipeline::run;

// Passes the caller's force flag through; without a body it is false.
asio::awaitable<Response> secretary_reanalyze_app(ApiState state, Request& req)
{
    auto body = lang_body(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::optional<std::string> company = std::move(path->company);
    auto result = co_await run::reanalyze(state, std::move(company), std::move(id), body->language, body->force);
    co_return status_answer(result);
}

asio::awaitable<Response> secretary_improve_app(ApiState state, Request& req)
{
    auto body = secretary_body<SecretaryImproveRequest>(req);
    if (!body)
        co_return std::move(body.error());
    auto path = app_in_path(state, req, "id");
    if (!path)
        co_return std::move(path.error());
    std::string id = std::move(path->app_id);
    std::string company = std::move(path->company);
    // Built once, then used both for the call and for the callback's own copy.
    secretary::SecretaryRuntime runtime = state;
    // A request about the whole app becomes a forced relearning.
    auto result = co_await secretary::improve::improve(
        runtime, std::move(company), std::move(id), std::move(body->feature), body->language,
        [runtime](std::string owner, std::string app_id, std::optional<std::string> lang) {
            // The final true sits where the reanalyze route passes body->force, so relearning by
            // this path is forced whatever the request holds. The lambda returns the awaitable
            // without awaiting it, leaving that to its caller.
            return run::reanalyze(runtime, std::move(owner), std::move(app_id), std::move(lang), true);
        });
    co_return status_answer(result);
}

}  // namespace pelunox::api::secretary_routes
