// The browser tool: the process's one browsing engine, reached through the
// engine holder of the services, and the operations the model calls on it.
// Every operation answers a text: the engine's own answer (its success and
// its error text alike), for some operations framed by the engine's context
// line and the side panel's view line. Nothing here serialises operations:
// every session shares the one page.
//
// While any session has handed the browser to the user, the operations that
// change the page or the tabs answer the handoff text instead of acting; the
// reading ones (snapshot, read, extract, screenshot, tab_list, dropdown
// options, element search) still run.
//
// Opening a page (open, tab_new) where the model may not go (the manager's
// own API, metadata addresses, private ones while the guard's setting is
// off: http::model_refusal) answers the refusal before the engine is asked;
// the engine checks every navigation after that itself.

#include <fmt/format.h>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "browser_agent/adapter/native_webview.hpp"
#include "core/blocking.hpp"
#include "core/text/base64.hpp"
#include "http/model_fetch.hpp"
#include "llm/call_generate.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"
#include "models/provider.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/settings_store.hpp"
#include "tools/tab_url.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace asio = boost::asio;
namespace adapter = browser_agent::adapter;

namespace {

constexpr std::string_view kNoRuntime =
    "No embedded UI runtime in this process \u2014 the browser engine needs the PeluNox desktop app (or a manager "
    "started with an embedded runtime). Headless Chromium/CDP was removed.";
constexpr size_t kExtractChars = 60000;

constexpr std::string_view kExtractionPrompt =
    "You are an expert at extracting data from the markdown of a webpage.\n"
    "\n"
    "<input>\n"
    "You will be given a query and the markdown of a webpage that has been filtered to remove noise and advertising "
    "content.\n"
    "</input>\n"
    "\n"
    "<instructions>\n"
    "- You are tasked to extract information from the webpage that is relevant to the query.\n"
    "- You should ONLY use the information available in the webpage to answer the query. Do not make up information "
    "or provide guess from your own knowledge.\n"
    "- If the information relevant to the query is not available in the page, your response should mention that.\n"
    "- If the query asks for all items, products, etc., make sure to directly list all of them.\n"
    "</instructions>\n"
    "\n"
    "<output>\n"
    "- Your output should present ALL the information relevant to the query in a concise way.\n"
    "- Do not answer in conversational format - directly output the relevant information or that the information is "
    "unavailable.\n"
    "</output>";

// What an operation does around its engine call.
enum Step : unsigned {
    kGuard = 1,    // refused during a handoff
    kContext = 2,  // the engine's context line goes first
    kMirror = 4,   // the engine's tabs are mirrored into the side panel
    kView = 8,     // the view line goes last
};

// The engine call of one operation. A plain (non-coroutine) function that
// returns the engine's awaitable, so the arguments live in the engine
// operation's own frame.
using EngineCall = std::function<asio::awaitable<adapter::TextResult>(adapter::BrowserBackend&)>;

std::string text_of(const adapter::TextResult& r) { return r ? *r : r.error().message(); }


asio::awaitable<std::string> engine_op(const Tools& t, unsigned steps, EngineCall call)
{
    if (steps & kGuard) {
        std::optional<std::string> refused = t.handoff_blocked();
        if (refused)
            co_return *refused;
    }
    auto engine = co_await t.browser_adapter();
    if (!engine)
        co_return engine.error().message();
    // The reference is held to the end of the operation.
    Tools::BrowserAdapter held = *engine;
    adapter::TextResult answer = co_await call(*held->backend);
    std::string out = text_of(answer);
    if (steps & kContext) {
        std::string context = co_await held->backend->tab_context();
        out = context + "\n" + out;
    }
    if (steps & kMirror)
        co_await t.sync_browser_tabs();
    if (steps & kView)
        out += "\n" + t.view_line();
    co_return out;
}

// The width and height of a PNG header: the signature, then "IHDR" at
// bytes 12 to 15 and the two big-endian numbers after it.
std::optional<std::pair<uint32_t, uint32_t>> png_size(std::string_view bytes)
{
    static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() <= 23)
        return std::nullopt;
    for (size_t i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(bytes[i]) != kSignature[i])
            return std::nullopt;
    if (bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::make_pair(be32(16), be32(20));
}

// The first provider (in the store's listing order) with an enabled model,
// and its first enabled model, as call settings.
std::optional<llm::LlmConfig> extraction_model(services::TurnServices& s)
{
    std::vector<models::Provider> providers = s.providers().lock()->list_providers();
    for (const auto& p : providers)
        for (const auto& m : p.models)
            if (m.enabled) {
                llm::LlmConfig config;
                config.provider = p.name;
                config.model = m.id;
                if (!p.api_key.empty())
                    config.api_key = p.api_key;
                if (!p.base_url.empty())
                    config.base_url = p.base_url;
                return config;
            }
    return std::nullopt;
}

// Why the model may not open the page (http::model_refusal), as the sentence
// it reads; checked before the engine is asked, which checks every later
// hop itself.
asio::awaitable<std::optional<std::string>> open_refusal(std::string url)
{
    std::optional<std::string> refused = co_await http::model_refusal(url);
    if (!refused)
        co_return std::nullopt;
    co_return fmt::format("Refused to open {}: {}.", url, *refused);
}

}  // namespace

// ---- engine access ----

Tools::BrowserAdapter Tools::held_browser() const
{
    if (!state || !state->browser_engine)
        return nullptr;
    return *state->browser_engine->lock();
}

asio::awaitable<Result<Tools::BrowserAdapter>> Tools::browser_adapter() const
{
    if (!state || !state->browser_engine)
        co_return fail(std::string(kNoRuntime));
    // The mode is read on every call, but a held engine is returned as it is:
    // a mode change takes effect once the settings have emptied the holder.
    const bool persistent = state->settings().lock()->browser_settings().mode != "anonymous";
    BrowserAdapter held = held_browser();
    if (held)
        co_return held;
    // The manager's UI runtime starts on the first browser call.
    auto runtime = co_await run_blocking([] { return adapter::open_app_handle(); });
    if (!runtime) {
        // What the runtime lacks here, such as the package to install.
        const std::string why = adapter::ui_runtime_failure();
        co_return fail(std::string(kNoRuntime) + (why.empty() ? "" : " Here: " + why + "."));
    }
    auto making = adapter::NativeWebviewBackend::get_or_create(persistent, state->data_dir);
    auto engine = co_await std::move(making);
    if (!engine)
        co_return fail(fmt::format("The browser engine could not start: {} (install the platform WebView "
                                   "runtime, e.g. WebView2 / WebKitGTK)",
                                   engine.error().message()));
    auto made = std::make_shared<adapter::NativeBrowserAdapter>();
    made->backend = std::move(*engine);
    made->persistent_profile = persistent;
    *state->browser_engine->lock() = made;
    co_return made;
}

asio::awaitable<std::optional<std::string>> Tools::find_engine_tab_by_url(std::string url) const
{
    BrowserAdapter held = held_browser();
    if (!held)
        co_return std::nullopt;
    std::string wanted = normalize_tab_url(url);
    auto tabs = co_await held->backend->list_tabs_structured();
    if (!tabs)
        co_return std::nullopt;
    for (const auto& tab : *tabs)
        if (!tab.url.empty() && normalize_tab_url(tab.url) == wanted)
            co_return tab.id;
    co_return std::nullopt;
}

std::optional<std::string> Tools::handoff_blocked() const
{
    if (!state || !state->browser_handoffs)
        return std::nullopt;
    auto handoffs = state->browser_handoffs->lock();
    if (handoffs->empty())
        return std::nullopt;
    // The engine is the whole process's: a handoff of any session holds
    // every session's hands; the own session's reason is named first.
    auto own = handoffs->find(session_id);
    const std::string& reason = own != handoffs->end() ? own->second : handoffs->begin()->second;
    return fmt::format("The browser is handed to the user (reason: {}). Do NOT act on it \u2014 call ask_user and "
                       "wait for their reply; control returns to you after they answer.",
                       reason);
}

void Tools::end_handoff() const
{
    if (state && state->browser_handoffs)
        state->browser_handoffs->lock()->erase(session_id);
}

// ---- opening pages and tabs ----

asio::awaitable<std::string> Tools::browser_open(std::string url, bool visible) const
{
    std::optional<std::string> refused = handoff_blocked();
    if (refused)
        co_return *refused;
    refused = co_await open_refusal(url);
    if (refused)
        co_return *refused;
    std::optional<std::string> open = co_await find_engine_tab_by_url(url);
    if (open) {
        std::string switched = co_await browser_tab_switch(*open);
        co_return url + " was already open \u2014 switched to its tab instead of navigating again.\n" + switched;
    }
    EngineCall call = [url, visible](adapter::BrowserBackend& b) { return b.navigate(url, visible); };
    std::string out = co_await engine_op(*this, kContext | kMirror | kView, std::move(call));
    co_return out;
}

asio::awaitable<std::string> Tools::browser_tab_new(std::string url) const
{
    std::optional<std::string> refused = handoff_blocked();
    if (refused)
        co_return *refused;
    refused = co_await open_refusal(url);
    if (refused)
        co_return *refused;
    std::optional<std::string> open = co_await find_engine_tab_by_url(url);
    if (open) {
        std::string switched = co_await browser_tab_switch(*open);
        co_return url + " was already open \u2014 switched to its existing tab instead of opening a duplicate.\n" +
            switched;
    }
    EngineCall call = [url](adapter::BrowserBackend& b) { return b.tab_new(url); };
    std::string out = co_await engine_op(*this, kMirror | kView, std::move(call));
    co_return out;
}

asio::awaitable<std::string> Tools::browser_tab_switch(std::string tab_id) const
{
    EngineCall call = [id = engine_tab_id(tab_id)](adapter::BrowserBackend& b) { return b.tab_switch(id); };
    return engine_op(*this, kGuard | kMirror | kView, std::move(call));
}

asio::awaitable<std::string> Tools::browser_tab_close(std::string tab_id) const
{
    EngineCall call = [id = engine_tab_id(tab_id)](adapter::BrowserBackend& b) { return b.tab_close(id); };
    return engine_op(*this, kGuard | kMirror | kView, std::move(call));
}

asio::awaitable<std::string> Tools::browser_tab_list() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.list_tabs(); };
    return engine_op(*this, 0, std::move(call));
}

// ---- reading the page ----

asio::awaitable<std::string> Tools::browser_snapshot() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.snapshot(); };
    return engine_op(*this, kContext | kView, std::move(call));
}

asio::awaitable<std::string> Tools::browser_read() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.read(); };
    return engine_op(*this, kContext | kView, std::move(call));
}

asio::awaitable<std::string> Tools::browser_dropdown_options(int64_t index) const
{
    // A negative number names no element; it reaches the engine as a number
    // no snapshot has, so the engine answers that it is not there.
    auto n = index < 0 ? SIZE_MAX : static_cast<size_t>(index);
    EngineCall call = [n](adapter::BrowserBackend& b) { return b.dropdown_options(n); };
    return engine_op(*this, 0, std::move(call));
}

asio::awaitable<std::string> Tools::browser_find_elements(std::string selector) const
{
    EngineCall call = [selector](adapter::BrowserBackend& b) { return b.find_elements(selector); };
    return engine_op(*this, 0, std::move(call));
}

// ---- acting on the page ----

asio::awaitable<std::string> Tools::browser_click(std::string target) const
{
    EngineCall call = [target](adapter::BrowserBackend& b) { return b.click(target); };
    return engine_op(*this, kGuard | kMirror, std::move(call));
}

asio::awaitable<std::string> Tools::browser_fill(std::string target, std::string text) const
{
    EngineCall call = [target, text](adapter::BrowserBackend& b) { return b.fill(target, text); };
    return engine_op(*this, kGuard, std::move(call));
}

asio::awaitable<std::string> Tools::browser_type(std::string target, std::string text) const
{
    EngineCall call = [target, text](adapter::BrowserBackend& b) { return b.type_text(target, text); };
    return engine_op(*this, kGuard, std::move(call));
}

asio::awaitable<std::string> Tools::browser_press(std::string keys) const
{
    EngineCall call = [keys](adapter::BrowserBackend& b) { return b.press(keys); };
    return engine_op(*this, kGuard | kMirror, std::move(call));
}

asio::awaitable<std::string> Tools::browser_scroll(std::optional<std::string> target,
                                                   std::optional<std::string> direction,
                                                   std::optional<int64_t> amount) const
{
    EngineCall call = [target, direction, amount](adapter::BrowserBackend& b) {
        return b.scroll(target, direction, amount);
    };
    return engine_op(*this, kGuard, std::move(call));
}

asio::awaitable<std::string> Tools::browser_eval(std::string js) const
{
    EngineCall call = [js](adapter::BrowserBackend& b) { return b.eval_js(js); };
    return engine_op(*this, kGuard, std::move(call));
}

asio::awaitable<std::string> Tools::browser_back() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.back(); };
    return engine_op(*this, kGuard | kMirror, std::move(call));
}

asio::awaitable<std::string> Tools::browser_forward() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.forward(); };
    return engine_op(*this, kGuard | kMirror, std::move(call));
}

asio::awaitable<std::string> Tools::browser_reload() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.reload(); };
    return engine_op(*this, kGuard | kMirror, std::move(call));
}

asio::awaitable<std::string> Tools::browser_close() const
{
    EngineCall call = [](adapter::BrowserBackend& b) { return b.close_active_tab(); };
    return engine_op(*this, kGuard | kMirror | kView, std::move(call));
}

// Choosing an option and finding a text change what the user sees (the
// form's value, the scroll position), so a handoff holds them too.
asio::awaitable<std::string> Tools::browser_select_dropdown(int64_t index, std::string text) const
{
    auto n = index < 0 ? SIZE_MAX : static_cast<size_t>(index);
    EngineCall call = [n, text](adapter::BrowserBackend& b) { return b.select_dropdown(n, text); };
    return engine_op(*this, kGuard, std::move(call));
}

asio::awaitable<std::string> Tools::browser_find_text(std::string text) const
{
    EngineCall call = [text](adapter::BrowserBackend& b) { return b.find_text(text); };
    return engine_op(*this, kGuard, std::move(call));
}

// ---- extraction, screenshot and handoff ----

asio::awaitable<std::string> Tools::browser_extract(std::string query) const
{
    auto engine = co_await browser_adapter();
    if (!engine)
        co_return engine.error().message();
    BrowserAdapter held = *engine;
    adapter::TextResult page = co_await held->backend->snapshot();
    if (!page)
        co_return page.error().message();
    std::string out = co_await extract_from_text(std::move(query), std::move(*page));
    co_return out;
}

asio::awaitable<std::string> Tools::extract_from_text(std::string query, std::string page) const
{
    std::optional<llm::LlmConfig> config;
    if (state)
        config = extraction_model(*state);
    if (!config)
        co_return std::string("Extraction failed: no model provider configured. Add a provider in Settings first.");
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", std::string(kExtractionPrompt)));
    messages.push_back(llm::ChatRequestMessage::simple(
        "user", fmt::format("<query>\n{}\n</query>\n\n<webpage_content>\n{}\n</webpage_content>", query,
                            truncate_str(page, kExtractChars))));
    llm::ModelEndpoint endpoint = llm::resolve_endpoint(*config);
    std::vector<std::string> stop;
    auto answer = co_await llm::generate::generate(std::move(endpoint), std::move(messages), std::move(stop));
    if (!answer)
        co_return "Extraction failed: " + answer.error().message;
    // The address is read after the answer: the page may have moved on.
    std::string address;
    auto engine = co_await browser_adapter();
    if (engine)
        address = (*engine)->backend->current_url();
    co_return fmt::format("<url>\n{}\n</url>\n<query>\n{}\n</query>\n<result>\n{}\n</result>", address, query,
                          answer->text);
}

asio::awaitable<std::string> Tools::browser_screenshot(std::optional<std::string> file_name) const
{
    auto engine = co_await browser_adapter();
    if (!engine)
        co_return engine.error().message();
    BrowserAdapter held = *engine;
    const bool to_file = file_name.has_value();
    adapter::TextResult shot = co_await held->backend->screenshot(std::move(file_name));
    if (!shot)
        co_return shot.error().message();
    std::string s = std::move(*shot);
    if (to_file || s.empty())
        co_return s;
    auto bytes = base64_decode_checked(s);
    if (!bytes)
        co_return s;
    std::optional<std::pair<uint32_t, uint32_t>> size = png_size(*bytes);
    push_pending_image("browser_screenshot", "data:image/png;base64," + s);
    if (size)
        co_return fmt::format("Screenshot captured: {}x{}. The image is attached to this result.", size->first,
                              size->second);
    co_return std::string("Screenshot captured. The image is attached to this result.");
}

asio::awaitable<std::string> Tools::browser_handoff(std::string reason) const
{
    if (state && state->browser_handoffs)
        (*state->browser_handoffs->lock())[session_id] = reason;
    // Only an engine that exists is shown; a handoff never starts one.
    BrowserAdapter held = held_browser();
    if (held) {
        Result<void> shown = co_await held->backend->show_window();
        (void)shown;
    }
    Json payload = Json::object();
    payload["reason"] = reason;
    emit_apptab("browser.handoff.started", std::move(payload));
    co_return "The browser window is now interactive for the user (reason: " + reason +
        "). Call ask_user now and wait for their reply; browser control returns to you once they answer.";
}

}  // namespace pelunox::tools
