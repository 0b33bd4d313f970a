/*
 * Turns HTTP requests about routines into calls on the routines use cases and their replies back
 * into HTTP responses. A handler that takes a body parses it into one of the request records first
 * and returns the reader's refusal before any use case runs. List, create, update, the enable
 * switch and delete are plain functions working on the shared routine handle in the state. Run
 * now, rerun and plan are coroutines that build a chat runtime from the state and await the
 * operation. On both paths the reply's status and body pass through unchanged.
 */
#include "api/routine_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/extract.hpp"
#include "routines/handle.hpp"
#include "routines/run/endpoints.hpp"
#include "routines/run/planner.hpp"

namespace pelunox::api {

// The bodies of the routine endpoints.
struct RoutineRequest {
    // An update is read through this same record, so a key left out of the body arrives as its
    // default and not as "unchanged": a body of just {"title": "x"} yields enabled true and an
    // empty cron.
    std::string title;  // required
    std::string company_id;
    std::string prompt;
    std::string cron;
    bool enabled = true;
    std::string workspace_id;
    std::string directory;
    std::string script;
    std::string notes;
    std::vector<Json> files;
    std::string provider_id;
    std::string model_id;
    static const RecordDesc<RoutineRequest>& record();
};

struct SetEnabledRequest {
    // Being required, the key has no fallback: the false here is just the initial value, and a
    // body without it is refused instead of switching the routine off.
    bool enabled = false;  // required
    static const RecordDesc<SetEnabledRequest>& record();
};

struct RunNowRequest {
    bool initial = false;
    static const RecordDesc<RunNowRequest>& record();
};

struct PlanRequest {
    // Kept optional so that a missing id stays distinct from an empty string all the way into the
    // planner's input.
    std::optional<std::string> session_id;
    std::string message;  // required
    std::optional<std::string> routine_id;
    static const RecordDesc<PlanRequest>& record();
};

}  // namespace pelunox::api

#include "core/json/record_define.hpp"

namespace pelunox::api {

// The defaults here need to agree with the member initializers above, as with true for enabled. A
// new field has to be added to the struct, to this list and to routine_input, or its value does
// not reach the use case.
RECORD(RoutineRequest, required(F(title)), defaulted(F(company_id)), defaulted(F(prompt)), defaulted(F(cron)),
       defaulted(F(enabled), true), defaulted(F(workspace_id)), defaulted(F(directory)), defaulted(F(script)),
       defaulted(F(notes)), defaulted(F(files)), defaulted(F(provider_id)), defaulted(F(model_id)))
RECORD(SetEnabledRequest, required(F(enabled)))
RECORD(RunNowRequest, defaulted(F(initial), false))
RECORD(PlanRequest, optional_field(F(session_id)), required(F(message)), optional_field(F(routine_id)))

#undef F
#undef RECORD

namespace routine_routes {

namespace {

Response answer(const routines::Reply& reply) { return json_response(reply.status, reply.body); }

// The x-company-id header when it is valid header text (printable ASCII or
// tabs); a header with any other byte counts as absent.
std::optional<std::string> company_header(const Request& req)
{
    const std::string* h = req.headers.find("x-company-id");
    if (!h)
        return std::nullopt;
    // For example, a header holding "é" in UTF-8 starts with byte 195, above 126, so the whole
    // header is dropped rather than cut short. An empty header passes the loop and comes back as
    // an empty string, not as nullopt.
    for (char c : *h) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126)))
            return std::nullopt;
    }
    return *h;
}

// Takes the body by value so that its strings and files can be moved out; callers hand over their
// parsed record and must not read it afterwards.
routines::RoutineInput routine_input(RoutineRequest body)
{
    routines::RoutineInput in;
    in.title = std::move(body.title);
    in.company_id = std::move(body.company_id);
    in.prompt = std::move(body.prompt);
    in.cron = std::move(body.cron);
    in.enabled = body.enabled;
    in.workspace_id = std::move(body.workspace_id);
    in.directory = std::move(body.directory);
    in.script = std::move(body.script);
    in.notes = std::move(body.notes);
    in.files = std::move(body.files);
    in.provider_id = std::move(body.provider_id);
    in.model_id = std::move(body.model_id);
    return in;
}

}  // namespace

Response list_routines(const ApiState& state, Request& req)
{
    return answer(routines::list_routines(*state.routine_handle, company_header(req)));
}

Response create_routine(const ApiState& state, Request& req)
{
    auto body = json_body<RoutineRequest>(req);
    // The error is already a finished Response, so it is returned as it stands.
    if (!body)
        return std::move(body.error());
    return answer(
        routines::create_routine(*state.routine_handle, company_header(req), routine_input(std::move(*body))));
}

Response update_routine(const ApiState& state, Request& req)
{
    const std::string id = req.param("id");
    auto body = json_body<RoutineRequest>(req);
    if (!body)
        return std::move(body.error());
    // Unlike list and create, the company header is not passed on here; the routine is addressed
    // by its id, and the body's company_id travels inside the input.
    return answer(routines::update_routine(*state.routine_handle, id, routine_input(std::move(*body))));
}

Response set_routine_enabled(const ApiState& state, Request& req)
{
    const std::string id = req.param("id");
    auto body = json_body<SetEnabledRequest>(req);
    if (!body)
        return std::move(body.error());
    return answer(routines::set_routine_enabled(*state.routine_handle, id, body->enabled));
}

Response delete_routine(const ApiState& state, Request& req)
{
    return answer(routines::delete_routine(*state.routine_handle, req.param("id")));
}

// The state is a copy held in the coroutine frame, while the request is a reference and must stay
// alive until the coroutine finishes.
asio::awaitable<Response> run_routine_now(ApiState state, Request& req)
{
    std::string id = req.param("id");
    auto body = optional_json_body<RunNowRequest>(req);
    if (!body)
        co_return std::move(body.error());
    // Two layers are unwrapped: the check above dealt with a refused body, and the inner optional
    // is empty when no body was sent, which counts as initial false.
    const bool initial = *body && (*body)->initial;
    chat::ChatRuntime runtime = state;
    routines::Reply reply = co_await routines::run_routine_now(std::move(runtime), std::move(id), initial);
    co_return answer(reply);
}

asio::awaitable<Response> rerun_routine(ApiState state, Request& req)
{
    std::string id = req.param("id");
    chat::ChatRuntime runtime = state;
    routines::Reply reply = co_await routines::rerun_routine(std::move(runtime), std::move(id));
    co_return answer(reply);
}

asio::awaitable<Response> plan_routine(ApiState state, Request& req)
{
    auto body = json_body<PlanRequest>(req);
    if (!body)
        co_return std::move(body.error());
    // The values are matched by position. Both ids have the same type, so swapping them would
    // still compile and send the session id as the routine id.
    routines::PlanInput input{std::move(body->session_id), std::move(body->message), std::move(body->routine_id)};
    chat::ChatRuntime runtime = state;
    routines::Reply reply = co_await routines::plan_routine(std::move(runtime), std::move(input));
    co_return answer(reply);
}

}  // namespace routine_routes

}  // namespace pelunox::api
