#include "chat/classify.hpp"

#include <vector>

#include <unicode/utf8.h>

#include "app/app_state.hpp"
#include "core/log.hpp"
#include "core/text/quote.hpp"
#include "llm/call_generate.hpp"
#include "llm/messages.hpp"
#include "personas/catalogue.hpp"
#include "personas/classifier.hpp"
#include "personas/classify.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

namespace {

namespace catalogue = ::pelunox::personas;

// The router instruction; every line of it ends with a line break.
constexpr std::string_view kRoutingPrompt =
    "You are a fast router. Pick the single best agent (by its name) for the NEW task below, given the "
    "recent chat. Reply with ONLY the agent's name from the list — no quotes, no explanation, nothing "
    "else.\n"
    "\n"
    "The task and the chat may be written in ANY language, not just English. Route by MEANING, never by "
    "language: a request for a plan / design / blueprint in any language (e.g. Persian «طرح بریز», "
    "Arabic, Chinese, ...) counts exactly the same as the English word \"plan\".\n"
    "\n"
    "Routing rules (apply the first one that fits):\n"
    "- DEBUG: the user reports something is broken, failing, throwing errors, or asks to fix a bug / "
    "failing test / crash. → pick the debug agent.\n"
    "- PLAN: this is the FIRST message of a new non-trivial task that builds/creates something new or "
    "redesigns something, AND it has not been done yet (no plan was already produced and approved in "
    "this chat). Words like \"design\", \"plan\", \"figure out how\", \"blueprint\" (or their equivalents in the "
    "task's language), multi-step, or any sizable new build all mean plan first — even if the user also "
    "says \"build\"/\"make\" it. Planning comes before implementation. → pick the plan agent.\n"
    "- BUILD: the user is asking to actually implement / continue / finish / tweak something (a plan was "
    "already given, or the task is a small concrete change, or it continues prior work in this chat). → "
    "pick the build agent (or a custom build-mode persona that fits).\n"
    "- Custom personas: if one clearly matches the task's domain better than the built-ins, pick it.\n"
    "\n"
    "Examples (agent names are illustrative):\n"
    "- \"Build me a todo app, plan it well and test everything\" → plan (new sizable build; planning comes "
    "first even though it also says build/test).\n"
    "- Persian «یک طرح توسعه کامل بریز و کامل توسعه بده» → plan (asks for a plan first; the plan agent "
    "will hand off to build afterwards).\n"
    "- \"Fix the login crash / this test is failing\" → debug.\n"
    "- \"Add a dark-mode toggle to the settings page\" → build (small concrete change).\n"
    "- \"Continue\" right after a plan was presented → build (execute the approved plan).\n"
    "\n"
    "Available agents:\n";

// The first `n` code points of UTF-8 text.
std::string first_chars(std::string_view text, size_t n)
{
    int32_t i = 0;
    const auto len = static_cast<int32_t>(text.size());
    for (size_t k = 0; k < n && i < len; ++k) {
        UChar32 c;
        U8_NEXT(text.data(), i, len, c);
        (void)c;
    }
    return std::string(text.substr(0, static_cast<size_t>(i)));
}

}  // namespace

std::string routing_system_prompt(std::string_view menu) { return std::string(kRoutingPrompt) + std::string(menu); }

asio::awaitable<std::optional<Classification>> auto_classify(std::shared_ptr<app::AppState> app, std::string session_id,
                                                             std::string message_id, std::string task,
                                                             llm::LlmConfig config, ClassifyOptions options)
{
    const auto data_dir = app->data_dir;
    auto candidates = catalogue::list(data_dir);
    auto menu = catalogue::classification_menu_of(candidates);
    auto messages = app->sessions().lock()->get_messages(session_id);
    if (!options.leave_out.empty())
        std::erase_if(messages, [&](const models::Message& m) { return m.id == options.leave_out; });

    std::vector<llm::ChatRequestMessage> request = {
        llm::ChatRequestMessage::simple("system", routing_system_prompt(menu)),
        llm::ChatRequestMessage::simple("user", catalogue::classifier_user_message(messages, message_id, task)),
    };
    for (int attempt = 1; attempt <= catalogue::kClassifyAttempts; ++attempt) {
        llm::generate::CallOptions call;
        call.timeout = options.attempt_limit;
        auto reply = co_await race_abandon(llm::generate::generate(config, request, {}, call), options.interrupt);
        if (!reply) {
            log::linef("auto-classify", "session {}: interrupted", session_id);
            co_return std::nullopt;
        }
        if (!*reply) {
            log::linef("auto-classify", "session {}: attempt {} failed: {}", session_id, attempt,
                       reply->error().message);
            continue;
        }
        const std::string text = (*reply)->text;
        std::optional<::pelunox::personas::Agent> agent;
        std::optional<std::string> name = catalogue::parse_classifier_answer(text, candidates);
        if (name)
            agent = catalogue::get(*name, data_dir);
        if (agent) {
            log::linef("auto-classify", "session {}: picked '{}' (mode: {})", session_id, agent->name, agent->mode);
            Classification picked;
            picked.agent = agent->name;
            picked.mode = agent->mode;
            co_return picked;
        }
        log::linef("auto-classify", "session {}: attempt {} unparseable answer {}", session_id, attempt,
                   quoted_literal(first_chars(text, 120)));
    }
    co_return std::nullopt;
}

}  // namespace pelunox::chat
