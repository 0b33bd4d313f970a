/*
 * Settles which model a call outside a turn uses, from the caller's arguments or the provider
 * store, and tidies effort names. Store reads go through the store's lock. The record of backfills
 * already asked for lives in the application's registered states under a mutex of its own.
 */
#include "chat/model_choice.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/app_state.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::chat {

llm::LlmConfig resolve_llm_config(const ChatRuntime& state, std::optional<std::string> model,
                                  std::optional<std::string> provider_kind, std::optional<std::string> api_key,
                                  std::optional<std::string> base_url)
{
    llm::LlmConfig cfg;
    // An empty model name counts as none. With a name given, the store is neither locked nor read.
    if (model && !model->empty()) {
        cfg.provider = provider_kind && !provider_kind->empty() ? *provider_kind : "openai";
        cfg.model = *model;
        cfg.api_key = std::move(api_key);
        cfg.base_url = std::move(base_url);
        return cfg;
    }
    // Held until the function returns, so the default model and the candidate list come from the
    // same state of the store.
    auto store = state.app->providers().lock();
    auto pair = store->default_model();
    if (!pair) {
        // Every model with an id is a candidate; free-tier ones come last.
        std::vector<std::pair<models::Provider, models::Model>> candidates;
        for (const auto& p : store->list_providers())
            for (const auto& m : p.models)
                if (!m.id.empty())
                    candidates.emplace_back(p, m);
        // Being stable, the sort keeps the store's order within each group: free A, paid B, paid C
        // becomes B, C, A, and B is taken.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            auto free = [](const models::Model& m) { return m.tier && *m.tier == "free"; };
            return !free(a.second) && free(b.second);
        });
        if (!candidates.empty())
            pair = candidates.front();
    }
    if (!pair) {
        cfg.provider = "openai";
        cfg.model = "gpt-4o";
        cfg.api_key = std::move(api_key);
        cfg.base_url = std::move(base_url);
        return cfg;
    }
    cfg.provider = pair->first.name;
    cfg.model = pair->second.id;
    // On this path the caller's kind, key and base URL are not used. An empty stored key or URL
    // leaves the field as it was constructed.
    if (!pair->first.api_key.empty())
        cfg.api_key = pair->first.api_key;
    if (!pair->first.base_url.empty())
        cfg.base_url = pair->first.base_url;
    return cfg;
}

std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& effort)
{
    if (!effort)
        return std::nullopt;
    auto s = *effort;
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos)
        return std::nullopt;
    // For "\tHigh " the first kept index is 1 and the last is 4, so 4 - 1 + 1 = 4 characters
    // remain.
    s = s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "off" || s == "low" || s == "medium" || s == "high" || s == "xhigh")
        return s;
    return std::nullopt;
}

std::string providers_default_model_id(const ChatRuntime& state)
{
    auto store = state.app->providers().lock();
    auto pair = store->default_model();
    return pair ? pair->second.id : std::string();
}

namespace {

// The (provider, model) pairs whose effort backfill was asked for, kept by
// the root: another manager's providers may use the same ids.
struct BackfillAsked {
    std::mutex mu;
    std::set<std::string> asked;
};

}  // namespace

bool probe_backfill_should_attempt(const ChatRuntime& state, const std::string& provider_id,
                                   const std::string& model_id)
{
    auto asked = state.app->registered.get_or_create<BackfillAsked>();
    std::lock_guard lock(asked->mu);
    // The insert both tests and marks the pair, so two threads asking together cannot both get
    // true. The mark is set before any probe has run, whatever its outcome.
    return asked->asked.insert(provider_id + ":" + model_id).second;
}

}  // namespace pelunox::chat
