#pragma once
// Script evaluation with a result, and bridge calls into the page bridge
// script (window.__pelunox_ab2.run), for callers that hold the engine's
// webview: the engine itself and the element picker.

#include <chrono>
#include <memory>
#include <string>

#include "browser_agent/adapter/webview_host.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_agent::adapter {

// The page bridge script, injected at the start of every page.
const std::string& bridge_script();

// Evaluates the body of an async function in the webview and hands back the
// JSON text the webview reports for the settled value. Errors: the
// framework's text when the evaluation was not sent, "JS eval timed out"
// after `limit`, "JS eval channel closed" when the view dropped the callback.
Awaitable<Result<std::string>> eval_with_result(std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                                                std::string body,
                                                std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                World world = World::bridge);

// The script of one bridge call: awaits run(action, args) and produces the
// JSON text of its value, or of {success:false,error:String(e)} when it
// throws.
std::string bridge_call_script(const std::string& action, const Json& args);
// Decodes a reply: a JSON string is unwrapped once, then the text is parsed.
Result<Json> decode_bridge_reply(const std::string& reply);

// One bridge action: eval_with_result of bridge_call_script, then
// decode_bridge_reply.
Awaitable<Result<Json>> bridge_call(std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                                    std::string action, Json args);

}  // namespace pelunox::browser_agent::adapter
