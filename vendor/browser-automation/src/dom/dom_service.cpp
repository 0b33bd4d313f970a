#include "browser-automation/src/dom/dom_service.hpp"

#include <chrono>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/dom/page_scripts.hpp"

namespace pelunox::browser_automation::dom {

using browser::BrowserError;
using browser::SessionResult;

namespace {

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

SessionResult<SerializedDomState> serialized_state_from(Json capture)
{
    auto unreadable = [] { return tl::unexpected(BrowserError::message("the page's DOM could not be read")); };
    if (!capture.is_object())
        return unreadable();
    auto text = capture.find("text");
    auto elements = capture.find("elements");
    if (text == capture.end() || !text->is_string() || elements == capture.end() || !elements->is_array())
        return unreadable();
    SerializedDomState state;
    // The capture's strings move into the state, which is most of its size.
    state.llm_representation = std::move(text->get_ref<std::string&>());
    size_t index = 0;
    for (auto& element : *elements) {
        ++index;
        // [tag, attributes, text, x, y, width, height]
        if (!element.is_array() || element.size() != 7 || !element[0].is_string() || !element[1].is_object() ||
            !element[2].is_string())
            return unreadable();
        DomElement record;
        record.index = index;
        record.tag = std::move(element[0].get_ref<std::string&>());
        record.attributes = std::move(element[1]);
        record.text = std::move(element[2].get_ref<std::string&>());
        auto number = [&](size_t i) { return element[i].is_number() ? element[i].get<double>() : 0.0; };
        record.x = number(3);
        record.y = number(4);
        record.width = number(5);
        record.height = number(6);
        state.selector_map.emplace(index, std::move(record));
    }
    return state;
}

namespace {

// A new isolated world in the page's main frame: its execution context id.
boost::asio::awaitable<SessionResult<int64_t>> create_marks_world(const std::shared_ptr<cdp::CdpClient>& client,
                                                                   const std::string& sid)
{
    auto tree = co_await browser::page_command(client, "Page.getFrameTree", Json::object(), sid);
    if (!tree)
        co_return tl::unexpected(BrowserError::from(tree.error()));
    const Json result = tree->result.value_or(Json::object());
    const Json* frame_id = nullptr;
    if (auto t = result.find("frameTree"); t != result.end() && t->is_object())
        if (auto f = t->find("frame"); f != t->end() && f->is_object())
            if (auto id = f->find("id"); id != f->end() && id->is_string())
                frame_id = &*id;
    if (!frame_id)
        co_return tl::unexpected(BrowserError::message("the page has no main frame"));
    Json params = Json::object();
    params["frameId"] = *frame_id;
    params["worldName"] = kMarksWorld;
    params["grantUniveralAccess"] = false;
    auto world = co_await browser::page_command(client, "Page.createIsolatedWorld", std::move(params), sid);
    if (!world)
        co_return tl::unexpected(BrowserError::from(world.error()));
    if (!world->result || !world->result->contains("executionContextId") ||
        !(*world->result)["executionContextId"].is_number_integer())
        co_return tl::unexpected(BrowserError::message("no executionContextId"));
    co_return (*world->result)["executionContextId"].get<int64_t>();
}

}  // namespace

boost::asio::awaitable<SessionResult<SerializedDomResult>> DomService::get_serialized_dom_tree(
    std::optional<SerializedDomState> previous)
{
    (void)previous;  // numbers are given afresh; the model reads the new text whole
    auto active = co_await session_->active_target();
    if (!active)
        co_return tl::unexpected(BrowserError::no_active_page());
    SerializedDomResult out;
    const auto start = std::chrono::steady_clock::now();
    const std::string script = kCaptureScript;
    auto value = co_await evaluate_in_marks_world(session_, *active, script, true);
    if (!value)
        co_return tl::unexpected(value.error());
    out.timings["get_dom_tree_total_ms"] = ms_since(start);
    const auto serialize_start = std::chrono::steady_clock::now();
    if (value->is_object()) {
        out.url = value->value("url", "");
        out.title = value->value("title", "");
    }
    auto state = serialized_state_from(std::move(*value));
    if (!state)
        co_return tl::unexpected(state.error());
    out.state = std::move(*state);
    out.timings["serialize_ms"] = ms_since(serialize_start);
    out.timings["total_ms"] = ms_since(start);
    co_return out;
}

// Evaluates in the target's marks world, returning the value. A world the
// page dropped (it navigated) is made again once when allowed.
boost::asio::awaitable<SessionResult<Json>> evaluate_in_marks_world(
    const std::shared_ptr<browser::BrowserSession>& session, const std::string& target,
    const std::string& expression, bool create_when_missing)
{
    std::optional<std::string> wanted = target;
    auto page = co_await session->page_connection(std::move(wanted));
    if (!page)
        co_return tl::unexpected(page.error());
    const auto& [client, sid] = *page;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto context = co_await session->marks_context(target);
        if (!context) {
            if (!create_when_missing)
                co_return tl::unexpected(
                    BrowserError::message("no snapshot of this page yet; take a snapshot first"));
            auto made = co_await create_marks_world(client, sid);
            if (!made)
                co_return tl::unexpected(made.error());
            context = *made;
            co_await session->set_marks_context(target, context);
        }
        Json params = Json::object();
        params["expression"] = expression;
        params["contextId"] = *context;
        params["returnByValue"] = true;
        params["awaitPromise"] = false;
        auto reply = co_await browser::page_command(client, "Runtime.evaluate", std::move(params), sid);
        if (!reply) {
            const std::string text = reply.error().text();
            // The page navigated and took the world with it.
            if (text.find("context") != std::string::npos) {
                co_await session->set_marks_context(target, std::nullopt);
                if (!create_when_missing)
                    co_return tl::unexpected(BrowserError::message(
                        "the page changed since the latest snapshot; take a new snapshot"));
                continue;
            }
            co_return tl::unexpected(BrowserError::from(reply.error()));
        }
        // The capture can be large: it is moved out, never copied.
        Json result = reply->result ? std::move(*reply->result) : Json::object();
        if (auto thrown = result.find("exceptionDetails"); thrown != result.end()) {
            std::string what = "script failed";
            if (auto ex = thrown->find("exception"); ex != thrown->end() && ex->contains("description"))
                what = (*ex)["description"].is_string() ? (*ex)["description"].get<std::string>() : what;
            else if (auto t = thrown->find("text"); t != thrown->end() && t->is_string())
                what = t->get<std::string>();
            co_return tl::unexpected(BrowserError::message("page script error: " + what));
        }
        auto res = result.find("result");
        if (res == result.end() || !res->is_object())
            co_return Json();
        auto v = res->find("value");
        if (v == res->end())
            co_return Json();
        co_return std::move(*v);
    }
    co_return tl::unexpected(BrowserError::message("the page's script world could not be made"));
}

}  // namespace pelunox::browser_automation::dom
