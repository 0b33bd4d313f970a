#include "browser_agent/adapter/bridge.hpp"

#include <boost/asio/steady_timer.hpp>

#include "browser_agent/adapter/ui_call.hpp"

namespace pelunox::browser_agent::adapter {

extern const char* const kBridgeScriptText;  // bridge_script.cpp, made from bridge.js

const std::string& bridge_script()
{
    static const std::string script(kBridgeScriptText);
    return script;
}

asio::awaitable<Result<std::string>> eval_with_result(std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                                                      std::string body, std::chrono::milliseconds limit, World world)
{
    // The reply, a time-out and a dropped callback race for one slot; the
    // first one counts.
    auto slot = std::make_shared<OneShot<Result<std::string>>>();
    struct Dropped {
        std::shared_ptr<OneShot<Result<std::string>>> slot;
        ~Dropped() { slot->send(fail("JS eval channel closed")); }
    };
    auto job = [webview, slot, world, body = std::move(body)]() -> Result<void> {
        auto dropped = std::make_shared<Dropped>(slot);
        return webview->eval_with_callback(body, world,
                                           [dropped](Result<std::string> reply) { dropped->slot->send(std::move(reply)); });
    };
    auto sent = co_await on_ui(app, std::move(job));
    if (!sent)
        co_return fail(sent.error().message());
    if (!*sent)
        co_return fail(sent->error().message());
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([slot](boost::system::error_code ec) {
        if (!ec)
            slot->send(fail("JS eval timed out"));
    });
    auto reply = co_await slot->async_wait(asio::use_awaitable);
    timer.cancel();
    co_return reply;
}

std::string bridge_call_script(const std::string& action, const Json& args)
{
    // The action goes through the JSON encoder too: a double-quoted literal
    // whatever it holds.
    return "return Promise.resolve((async () => { try { return JSON.stringify(await window.__pelunox_ab2.run(" +
           Json(action).dump() + ", " + to_compact_json(args) +
           ")); } catch (e) { return JSON.stringify({success:false,error:String(e)}); } })()).then(r=>r);";
}

Result<Json> decode_bridge_reply(const std::string& reply)
{
    std::string text = reply;
    try {
        auto outer = Json::parse(reply);
        if (outer.is_string())
            text = outer.get<std::string>();
    } catch (const Json::exception&) {
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

asio::awaitable<Result<Json>> bridge_call(std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                                          std::string action, Json args)
{
    auto reply = co_await eval_with_result(std::move(app), std::move(webview), bridge_call_script(action, args));
    if (!reply)
        co_return fail(reply.error().message());
    co_return decode_bridge_reply(*reply);
}

}  // namespace pelunox::browser_agent::adapter
