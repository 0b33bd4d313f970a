/*
 * Finds out by small test requests what a model accepts and records it in the provider store. The
 * public starters copy what a probe needs into a detached coroutine, which calls the endpoint,
 * gets a verdict and only then locks the store to write it. An undecided verdict is kept apart
 * from a refusal, so that a passing failure is not stored as a missing capability. The functions
 * that add or list models change the store first and start the probes afterwards, with no store
 * lock held across a suspension.
 */
#include "chat/model_probes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "http/client.hpp"
#include "llm/call_probe.hpp"
#include "llm/dialect.hpp"
#include "llm/endpoint.hpp"
#include "llm/text.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::chat {

using models::Model;
using models::Provider;

unsigned model_thinking_hint(std::string_view model_id)
{
    std::string id = llm::text::ascii_lower(model_id);
    auto has = [&](std::string_view s) { return id.find(s) != std::string::npos; };
    // The stronger group is tested first, so an id matching both, such as
    // "deepseek-reasoner-thinking", gives 2. "o3" counts only at the start of the id: "o3-mini"
    // gives 1.
    if (has("reasoner") || has("deepseek-v4"))
        return 2;
    if (has("thinking") || has("o1") || id.starts_with("o3") || has("gemini-2.5"))
        return 1;
    return 0;
}

namespace {

// The pointer refers into p.models, so it must not outlive the provider passed in or a change to
// its model list.
const Model* find_model(const Provider& p, std::string_view model_id)
{
    for (const auto& m : p.models)
        if (m.id == model_id)
            return &m;
    return nullptr;
}

bool blank(std::string_view s) { return unicode_trim(s).empty(); }

// Plain POST of a JSON body to the endpoint, with its dialect's credentials.
http::Request probe_request(const llm::ModelEndpoint& endpoint, const Json& body)
{
    http::Request request;
    request.method = "POST";
    request.url = endpoint.url;
    llm::dialect_for(endpoint.format).add_auth_headers(request.headers, endpoint.api_key);
    // The dialect may have set the content type already; adding it again would send the header
    // twice.
    if (!request.headers.has("content-type"))
        request.headers.add("Content-Type", "application/json");
    request.body = to_compact_json(body);
    return request;
}

// A minimal chat request: one short message, no streaming and one output token, as only the status
// of the answer is used.
Json hi_body(const std::string& model)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    body["stream"] = false;
    body["max_tokens"] = 1;
    return body;
}

http::ClientOptions probe_client_options()
{
    http::ClientOptions o;
    o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
    return o;
}

// The parameters are taken by value because the coroutine runs detached and outlives the caller's
// arguments.
asio::awaitable<void> run_image_probe(ChatRuntime state, std::string provider_id, std::string model_id,
                                      llm::ModelEndpoint endpoint)
{
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, probe_client_options());
    ImageVerdict verdict = co_await probe_image_support(client, std::move(endpoint));
    // Nothing is written when undecided, so an earlier stored answer stays in place.
    if (verdict == ImageVerdict::Undecided)
        co_return;
    (void)state.app->providers().lock()->set_model_image_support(provider_id, model_id, verdict == ImageVerdict::Yes);
}

asio::awaitable<void> run_effort_probe(ChatRuntime state, std::string provider_id, std::string model_id,
                                       llm::ModelEndpoint endpoint)
{
    auto client_executor = co_await asio::this_coro::executor;
    http::Client client(client_executor, probe_client_options());
    auto found = co_await probe_supported_efforts(client, std::move(endpoint));
    auto& store = state.app->providers();
    // An empty effort list is stored as well. It means "asked, none accepted" and differs from an
    // unset list, which lets a later probe start.
    if (found) {
        (void)store.lock()->set_model_effort_format(provider_id, model_id, found->form);
        (void)store.lock()->set_model_supported_efforts(provider_id, model_id, found->efforts);
        co_return;
    }
    // Undecided: keep what the entry already says about its effort.
    auto provider = store.lock()->get_provider(provider_id);
    // The entry is read afresh after the requests, since the provider or model may have been
    // removed while they ran.
    if (!provider)
        co_return;
    const Model* m = find_model(*provider, model_id);
    // An entry set to "medium" gets the list {"medium"}. Without a configured effort the list
    // stays unset and the question open.
    if (!m || !m->reasoning_effort || blank(*m->reasoning_effort))
        co_return;
    (void)store.lock()->set_model_supported_efforts(provider_id, model_id, {*m->reasoning_effort});
}

}  // namespace

bool model_supports_image(Locked<stores::ProviderStore>& providers, std::string_view provider_id,
                          std::string_view model_id)
{
    if (blank(model_id))
        return false;
    auto store = providers.lock();
    // An unknown provider, or one without this model, falls through to the search over all
    // providers. Once an entry is found its answer is final, and an unset flag counts as false.
    if (!blank(provider_id)) {
        if (auto p = store->get_provider(provider_id))
            if (const Model* m = find_model(*p, model_id))
                return m->supports_image.value_or(false);
    }
    // Providers come sorted by id, so the answer does not depend on chance.
    for (const auto& p : store->list_providers())
        if (const Model* m = find_model(p, model_id))
            return m->supports_image.value_or(false);
    return false;
}

bool model_supports_image(app::AppState& app, std::string_view provider_id, std::string_view model_id)
{
    return model_supports_image(app.providers(), provider_id, model_id);
}

llm::ModelEndpoint probe_endpoint(const Provider& provider, std::string_view model_id)
{
    // Only the id is filled in, so settings of the stored model entry have no influence on the
    // endpoint.
    Model model;
    model.id = std::string(model_id);
    return llm::resolve_endpoint(provider, model);
}

asio::awaitable<ImageVerdict> probe_image_support(http::Client& client, llm::ModelEndpoint endpoint)
{
    // The request below is in the OpenAI chat format; for other formats no request is sent and the
    // answer stays open.
    if (endpoint.format != llm::WireFormat::OpenAi)
        co_return ImageVerdict::Undecided;
    Json content = Json::array();
    content.push_back(Json{{"type", "text"}, {"text", "Reply with OK"}});
    content.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", std::string(kProbeImage)}}}});
    Json body = Json::object();
    body["model"] = endpoint.model;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", content}}});
    body["stream"] = false;
    body["max_tokens"] = 1;

    auto response = co_await client.send(probe_request(endpoint, body));
    if (!response)
        co_return ImageVerdict::Undecided;
    int status = response->status();
    if (status >= 200 && status <= 299)
        co_return ImageVerdict::Yes;
    // Other statuses, such as 401, 429 or 500, say nothing about image input. Only a 400 is worth
    // reading for its reason.
    if (status != 400)
        co_return ImageVerdict::Undecided;
    auto text = co_await response->read_all();
    // A body that cannot be read becomes "", which matches no word and so ends undecided.
    // Lower-casing lets "Image input is not supported" match "image" and give No.
    std::string lower = text ? llm::text::ascii_lower(*text) : std::string();
    for (std::string_view word : {"image", "multimodal", "vision", "modality", "content type"})
        if (lower.find(word) != std::string::npos)
            co_return ImageVerdict::No;
    co_return ImageVerdict::Undecided;
}

asio::awaitable<std::optional<EffortFindings>> probe_supported_efforts(http::Client& client, llm::ModelEndpoint endpoint)
{
    if (endpoint.format != llm::WireFormat::OpenAi)
        co_return std::nullopt;
    // Arguments pass by reference, and each call is awaited within the same expression, so the
    // strings made from literals live until the test has finished.
    auto test = [&](const std::string& form, const std::string& effort) {
        return llm::probe_one_effort_request(client, endpoint.url, endpoint, form, effort);
    };

    std::optional<std::string> form;
    // The first form that accepts "low" is used for the rest of the search. A refusal moves on to
    // the next form, whereas an inconclusive test ends the search with nothing, so an unanswered
    // question is not taken for a refusal.
    for (std::string candidate : {"reasoning_effort", "chat_template_kwargs"}) {
        auto verdict = co_await test(candidate, "low");
        if (verdict == llm::ProbeVerdict::Inconclusive)
            co_return std::nullopt;
        if (verdict == llm::ProbeVerdict::Accepted) {
            form = candidate;
            break;
        }
    }
    if (!form) {
        // Neither form takes "low": a server that can switch thinking off
        // through the template takes no effort at all.
        Json body = hi_body(endpoint.model);
        body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
        auto response = co_await client.send(probe_request(endpoint, body));
        // Either way the effort list is empty; the answer decides only which form is recorded.
        if (response && response->ok())
            co_return EffortFindings{"chat_template_kwargs", {}};
        co_return EffortFindings{"reasoning_effort", {}};
    }

    // "low" was accepted in the loop above and is not asked again.
    EffortFindings found{*form, {"low"}};
    // Each effort is tested by itself, so gaps are possible: with "high" refused and the others
    // accepted the result is low, medium, xhigh. One inconclusive test discards the whole finding,
    // as a partial list would look complete.
    for (std::string effort : {"medium", "high", "xhigh"}) {
        auto verdict = co_await test(*form, effort);
        if (verdict == llm::ProbeVerdict::Inconclusive)
            co_return std::nullopt;
        if (verdict == llm::ProbeVerdict::Accepted)
            found.efforts.push_back(effort);
    }
    co_return found;
}

void probe_model_image_support(asio::any_io_executor ex, const ChatRuntime& state, const std::string& provider_id,
                               const std::string& model_id, const Provider& provider)
{
    if (blank(model_id))
        return;
    // The endpoint is worked out here, while the provider reference is still valid. With detached
    // the coroutine's end is ignored, an exception included.
    asio::co_spawn(ex, run_image_probe(state, provider_id, model_id, probe_endpoint(provider, model_id)),
                   asio::detached);
}

void probe_model_reasoning_effort(asio::any_io_executor ex, const ChatRuntime& state, const std::string& provider_id,
                                  const std::string& model_id, const Provider& provider)
{
    if (blank(model_id))
        return;
    {
        auto stored = state.app->providers().lock()->get_provider(provider_id);
        // The test is whether a list is present, not whether it has entries, so a stored empty
        // list also prevents a new probe.
        if (stored)
            if (const Model* m = find_model(*stored, model_id); m && m->supported_efforts)
                return;
    }
    asio::co_spawn(ex, run_effort_probe(state, provider_id, model_id, probe_endpoint(provider, model_id)),
                   asio::detached);
}

namespace {

// Both probes of a model newly offered by the provider.
void start_model_probes(asio::any_io_executor ex, const ChatRuntime& state, const std::string& provider_id,
                        const std::string& model_id, const models::Provider& provider)
{
    // The effort probe may pass over a model whose efforts are known; the image probe has no such
    // check and runs for each id that is not blank.
    probe_model_reasoning_effort(ex, state, provider_id, model_id, provider);
    probe_model_image_support(ex, state, provider_id, model_id, provider);
}

}  // namespace

asio::awaitable<std::vector<models::Provider>> providers_with_effort_backfill(ChatRuntime state)
{
    auto ex = co_await asio::this_coro::executor;
    // A copy is taken and the lock released with this statement, as the calls in the loop lock the
    // store again themselves.
    auto list = state.app->providers().lock()->list_providers();
    for (const auto& p : list) {
        for (const auto& m : p.models) {
            // The order matters: a model with known efforts is skipped before it is marked as
            // asked, so it keeps its one attempt.
            if (m.supported_efforts || !probe_backfill_should_attempt(state, p.id, m.id))
                continue;
            // A model that does not say whether it thinks is treated as one that does, and is
            // probed.
            if (m.supports_thinking.value_or(true))
                probe_model_reasoning_effort(ex, state, p.id, m.id, p);
            else
                (void)state.app->providers().lock()->set_model_supported_efforts(p.id, m.id, {});
        }
    }
    // This is the copy from the start, so efforts stored during or after the loop appear only in a
    // later call.
    co_return list;
}

asio::awaitable<Result<std::optional<models::Provider>>> add_model_and_probe(ChatRuntime state,
                                                                             std::string provider_id,
                                                                             std::string model_id, std::string name)
{
    auto added = state.app->providers().lock()->add_model(provider_id, model_id, name);
    // Probes start only when a provider came back; an error or an unknown provider is handed on
    // unchanged.
    if (added && *added) {
        start_model_probes(co_await asio::this_coro::executor, state, provider_id, model_id, **added);
    }
    co_return added;
}

asio::awaitable<Result<std::optional<uint64_t>>> add_models_and_probe(ChatRuntime state, std::string provider_id,
                                                                      std::vector<std::string> model_ids)
{
    std::optional<models::Provider> before;
    uint64_t added = 0;
    {
        // One lock covers the lookup and the whole batch, so no other user of the store gets in
        // between. The block ends before the co_await below, which must not suspend with the lock
        // held.
        auto store = state.app->providers().lock();
        before = store->get_provider(provider_id);
        if (!before)
            co_return std::optional<uint64_t>{};
        for (const auto& id : model_ids) {
            // The first error ends the batch: no probes start, and ids added before it are not
            // taken out again here.
            auto r = store->add_model(provider_id, id, "");
            if (!r)
                co_return fail(r.error());
            if (*r)
                ++added;
        }
    }
    auto ex = co_await asio::this_coro::executor;
    // Probes are started for each id given, not just the new ones. The provider as it was before
    // the additions is enough, since the endpoint is built from its own settings and the id.
    for (const auto& id : model_ids)
        start_model_probes(ex, state, provider_id, id, *before);
    co_return std::optional<uint64_t>{added};
}

asio::awaitable<void> adopt_discovered_models(ChatRuntime state, models::Provider provider,
                                              std::vector<models::Model> kept)
{
    // With nothing kept the store is not locked. The scope also releases the lock before the
    // coroutine can suspend and before the effort probes take it.
    if (!kept.empty()) {
        auto store = state.app->providers().lock();
        for (const auto& m : kept)
            (void)store->add_model(provider.id, m.id, m.name);
    }
    auto ex = co_await asio::this_coro::executor;
    for (const auto& m : kept)
        start_model_probes(ex, state, provider.id, m.id, provider);
}

}  // namespace pelunox::chat
