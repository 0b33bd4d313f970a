#include "llm/call_probe.hpp"

#include "core/json/json.hpp"
#include "llm/dialect.hpp"
#include "llm/text.hpp"

namespace pelunox::llm {

asio::awaitable<ProbeVerdict> probe_one_effort_request(http::Client& client, std::string url, ModelEndpoint endpoint,
                                                       std::string format, std::string effort)
{
    Json body = Json::object();
    body["model"] = endpoint.model;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    body["stream"] = false;
    body["max_tokens"] = 1;
    if (format == "chat_template_kwargs")
        body["chat_template_kwargs"] = Json{{"reasoning_effort", effort}};
    else
        body["reasoning_effort"] = effort;

    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    dialect_for(endpoint.format).add_auth_headers(request.headers, endpoint.api_key);
    if (!request.headers.has("content-type"))
        request.headers.add("Content-Type", "application/json");
    request.body = to_compact_json(body);

    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return ProbeVerdict::Inconclusive;
    int status = response->status();
    if (status >= 200 && status <= 299)
        co_return ProbeVerdict::Accepted;
    if (status == 400)
        co_return ProbeVerdict::Rejected;
    auto text = co_await response->read_all();
    std::string lower = text ? text::ascii_lower(*text) : std::string();
    if (text::contains(lower, "reasoning effort") || text::contains(lower, "reasoning_effort"))
        co_return ProbeVerdict::Rejected;
    co_return ProbeVerdict::Inconclusive;
}

std::string_view verdict_name(ProbeVerdict verdict)
{
    switch (verdict) {
    case ProbeVerdict::Accepted: return "accepted";
    case ProbeVerdict::Rejected: return "rejected";
    case ProbeVerdict::Inconclusive: return "inconclusive";
    }
    return "inconclusive";
}

}  // namespace pelunox::llm
