/*
 * Asks a provider's endpoint for its models over HTTP and turns the answer into model entries,
 * then lets discovery keep the strongest few. The wire format drives the listing: it selects the
 * headers, the array to read and the members that give id and name. Transport, status and parse
 * failures become error texts, while valid JSON of another shape gives an empty list.
 */
#include "chat/model_listing.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "chat/model_probes.hpp"
#include "http/client.hpp"
#include "llm/dialect.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"

namespace pelunox::chat {

using models::Model;
using models::Provider;

namespace {

// Yields "" for a non-object, a missing key or a value of another type, so an odd element raises
// no JSON type exception.
std::string string_member(const Json& element, std::string_view key)
{
    if (!element.is_object())
        return {};
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

asio::awaitable<Result<std::vector<Model>>> fetch_provider_models(Provider provider)
{
    // An empty model will do, as only the listing URL, its format and the key are read from the
    // endpoint.
    const llm::ModelEndpoint endpoint = llm::resolve_endpoint(provider, Model{});
    const llm::WireFormat format = endpoint.models_format;

    http::Request request;
    request.method = "GET";
    request.url = endpoint.models_url;
    llm::dialect_for(format).add_listing_headers(request.headers, endpoint.api_key);

    http::ClientOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kListingTimeout);
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, options);
    auto response = co_await client.fetch(std::move(request));
    if (!response)
        co_return fail(http::describe(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return fail(llm::http_error_message(static_cast<uint16_t>(response->status), response->body));
    auto parsed = parse_json(response->body, {.allow_top_level_duplicates = true});
    if (!parsed)
        co_return fail("Bad JSON: " + parsed.error().message());

    const bool ollama = format == llm::WireFormat::Ollama;
    const char* array_key = ollama ? "models" : "data";
    std::vector<Model> out;
    if (!parsed->is_object())
        co_return out;
    auto it = parsed->find(array_key);
    if (it == parsed->end() || !it->is_array())
        co_return out;
    for (const auto& element : *it) {
        std::string id = string_member(element, ollama ? "name" : "id");
        std::string name = id;
        // Anthropic entries may carry a separate display name; without a string there, the id
        // stays the name.
        if (format == llm::WireFormat::Anthropic && element.is_object()) {
            auto dn = element.find("display_name");
            if (dn != element.end() && dn->is_string())
                name = dn->get<std::string>();
        }
        out.push_back(Model::hinted(std::move(id), std::move(name)));
    }
    co_return out;
}

std::vector<Model> rank_for_auto_discovery(std::vector<Model> listed)
{
    // Higher hints come first and ties keep the endpoint's order: hints 0, 2, 1, 0, 1, 0 become 2,
    // 1, 1, 0, 0, 0, of which the last is cut.
    std::stable_sort(listed.begin(), listed.end(), [](const Model& a, const Model& b) {
        return model_thinking_hint(a.id) > model_thinking_hint(b.id);
    });
    // The size check is needed because resize would fill a shorter list up with empty entries.
    if (listed.size() > 5)
        listed.resize(5);
    return listed;
}

}  // namespace pelunox::chat
