#include "secretary/adapters/protocol_server.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/text/ascii.hpp"
#include "http/client.hpp"
#include "skills/skill_servers.hpp"

namespace pelunox::secretary::adapter {

namespace {

bool name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Transport failures that surely kept the request from the server.
bool never_reached(http::TransportKind kind)
{
    using K = http::TransportKind;
    return kind == K::Refused || kind == K::Unreachable || kind == K::Resolve || kind == K::InvalidUrl;
}

bool refusal_status(int status) { return status >= 400 && status <= 599; }

}  // namespace

bool valid_action_name(std::string_view action)
{
    if (action.empty() || action == "." || action.find("..") != std::string_view::npos)
        return false;
    for (char c : action)
        if (!name_char(c))
            return false;
    return true;
}

asio::awaitable<StepResult<std::string>> server_action_step(skills::SkillManager manager, std::string skill,
                                                             std::string action, Json args, Json session,
                                                             std::chrono::milliseconds limit)
{
    // The name becomes one path segment of a server that runs the script of
    // that name: nothing in it may reach another path or the query. Its
    // characters need no percent-encoding.
    if (!valid_action_name(action))
        co_return untouched("protocol server action '" + action + "' is not a valid name");
    auto base = co_await skills::ensure_server(manager, skill);
    if (!base)
        co_return untouched(base.error().message());
    if (!*base)
        co_return untouched("skill '" + skill + "' has no server");

    Json body = Json::object();
    body["args"] = std::move(args);
    body["session"] = std::move(session);
    http::Request request{.method = "POST", .url = **base + "/api/call/" + action};
    request.headers.add("Content-Type", "application/json");
    try {
        request.body = body.dump();
    } catch (const std::exception& e) {
        co_return untouched("protocol server '" + action + "' bad request: " + e.what());
    }

    auto ex = co_await asio::this_coro::executor;
    http::ClientOptions options;
    options.timeout = limit;
    http::Client client(ex, options);
    auto reply = co_await client.fetch(std::move(request));
    if (!reply) {
        std::string text = "protocol server '" + action + "' unreachable: " + http::describe(reply.error());
        co_return tl::unexpected(StepError{std::move(text), !never_reached(reply.error().kind)});
    }
    const int status = reply->status;
    const bool success_status = status >= 200 && status <= 299;
    // A success without a body (204, or 200 with nothing) is a success: the
    // server did what it was asked and has nothing to add.
    if (success_status && ascii_blank(reply->body))
        co_return std::string("done via protocol server");
    auto parsed = parse_json(reply->body);
    if (!parsed)
        co_return tl::unexpected(StepError{"protocol server '" + action + "' bad reply: " + parsed.error().message(),
                                           !refusal_status(status)});
    const Json& answer = *parsed;
    const bool refused = answer.is_object() && answer.contains("ok") && answer["ok"] == false;
    if (success_status && !refused) {
        if (answer.is_object())
            if (auto note = answer.find("note"); note != answer.end() && note->is_string())
                co_return note->get<std::string>();
        co_return std::string("done via protocol server");
    }
    std::string detail = "protocol server failed";
    if (answer.is_object())
        if (auto error = answer.find("error"); error != answer.end() && error->is_string())
            detail = error->get<std::string>();
    // A refusal in words or by status says the server did not act; a
    // redirect or an informational answer says nothing either way.
    co_return tl::unexpected(StepError{action + ": " + detail, !(refused || refusal_status(status))});
}

asio::awaitable<Result<std::string>> run_server_action_mgr(skills::SkillManager manager, std::string skill,
                                                           std::string action, Json args, Json session,
                                                           std::chrono::milliseconds limit)
{
    auto step = co_await server_action_step(std::move(manager), std::move(skill), std::move(action), std::move(args),
                                            std::move(session), limit);
    if (!step)
        co_return fail(step.error().text);
    co_return std::move(*step);
}

}  // namespace pelunox::secretary::adapter
