#pragma once
// The scripted provider added to a running manager through its API, as a
// user adds one: the provider record, then its model "test-model".

#include <string>
#include <utility>
#include <vector>

#include "api/chat_provider.hpp"
#include "api/test_http_client.hpp"
#include "core/json/json.hpp"

namespace pelunox::test {

// Answers the model's capability probes and adds it to the manager on
// `port`; returns the manager's answer to the provider's creation (its "id"
// names the provider; no "id" when it was refused).
inline Json add_to_manager(unsigned short port, ChatProvider& model)
{
    model.answer_probes();
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    const Json record = {{"name", "openai"}, {"base_url", model.base_url()}, {"api_key", "sk-test"}};
    Json provider = Json::parse(http_call(port, "POST", "/api/providers", json, record.dump()).body, nullptr, false);
    const std::string id = provider.is_object() ? provider.value("id", "") : "";
    if (!id.empty())
        (void)http_call(port, "POST", "/api/providers/" + id + "/models", json,
                        Json{{"model_id", "test-model"}}.dump());
    return provider;
}

}  // namespace pelunox::test
