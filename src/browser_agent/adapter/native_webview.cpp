#include "browser_agent/adapter/native_webview.hpp"

#include <future>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/bridge.hpp"
#include "browser_agent/adapter/display.hpp"
#include "browser_agent/adapter/ui_call.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "http/model_fetch.hpp"
#include "http/reach.hpp"

namespace pelunox::browser_agent::adapter {

namespace {

using namespace std::chrono_literals;

constexpr const char* kNoAppHandle =
    "App handle not available — the browser engine requires the PeluNox app or a manager with an embedded UI runtime";

// Cancels the context menu and the developer-tools keys in every page.
constexpr const char* kNoDevtoolsScript = R"JS((function () {
  function stop(e) { e.preventDefault(); e.stopPropagation(); }
  window.addEventListener("contextmenu", stop, true);
  window.addEventListener("keydown", function (e) {
    var key = String(e.key || "").toLowerCase();
    if (key === "f12" || ((e.ctrlKey || e.metaKey) && e.shiftKey && (key === "i" || key === "j" || key === "c")))
      stop(e);
  }, true);
})();)JS";

// Readiness polls after a page change, and the shorter wait for the page
// that a history step brings.
constexpr int kReadyPolls = 20;
constexpr auto kReadyPause = 200ms;
constexpr int kHistoryPolls = 10;
constexpr int kFirstPagePolls = 250;
// How long an action's answer looks for a load that the action started (a
// form submission or a link goes out a moment after the event).
constexpr int kStartPolls = 8;
constexpr auto kStartPause = 25ms;
constexpr auto kFirstPagePause = 20ms;

std::string first_chars(std::string_view text, size_t n) { return std::string(text.substr(0, utf8_prefix_bytes(text, n))); }

std::string text_member(const Json& value, const char* key)
{
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

bool succeeded(const Json& result)
{
    if (!result.is_object())
        return false;
    auto it = result.find("success");
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

// The answer of an action: its success text, the page's error text, or the
// operation's fallback.
TextResult read_answer(const Result<Json>& result, std::string success, const char* fallback)
{
    if (!result)
        return fail(result.error().message());
    if (succeeded(*result))
        return success;
    if (result->is_object()) {
        auto it = result->find("error");
        if (it != result->end() && it->is_string())
            return fail(it->get<std::string>());
    }
    return fail(fallback);
}

// The answer, with the sentence of a navigation that the view's check
// stopped since `refusals_before`.
TextResult noting_refusal(TextResult answer, Webview& wv, std::uint64_t refusals_before)
{
    if (wv.refusals() == refusals_before)
        return answer;
    std::string note = wv.last_refusal();
    if (!answer)
        return fail(answer.error().message() + "\n" + note);
    return *answer + "\n" + note;
}

// The engine's navigation check: the model drives this browser, so it goes
// where the model's web tools may go (http::model_refusal_blocking), by the process's
// setting at the time of each navigation.
std::optional<std::string> model_navigation_check(const std::string& uri) { return http::model_refusal_blocking(uri); }

void walk(const Json& node, size_t depth, std::string& out)
{
    if (!node.is_object())
        return;
    std::string tag = text_member(node, "tag");
    if (!node.contains("tag") || !node["tag"].is_string())
        tag = "div";
    std::string text(unicode_trim(text_member(node, "text")));
    std::optional<std::uint64_t> index;
    if (auto it = node.find("index"); it != node.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        index = it->get<std::uint64_t>();
    std::string role = text_member(node, "role");
    bool interactive = false;
    if (auto it = node.find("isInteractive"); it != node.end() && it->is_boolean())
        interactive = it->get<bool>();
    std::string indent(depth, '\t');
    if (interactive) {
        if (index)
            out += indent + "[" + std::to_string(*index) + "]<" + tag + " role=" + quoted_literal(role) + "> \"" +
                   first_chars(text, 80) + "\"\n";
    } else if (!text.empty()) {
        out += indent + tag + ": " + first_chars(text, 120) + "\n";
    }
    if (auto it = node.find("children"); it != node.end() && it->is_array())
        for (const auto& child : *it)
            walk(child, depth + 1, out);
}

}  // namespace

namespace {

// Finds the engine webview or builds it (see get_or_create).
asio::awaitable<Result<std::shared_ptr<Webview>>> engine_view(std::shared_ptr<AppHandle> app, bool persistent_profile,
                                                              std::filesystem::path data_dir)
{
    auto job = [app, persistent_profile, data_dir]() -> Result<std::shared_ptr<Webview>> {
        if (auto existing = app->find_webview(kEngineLabel)) {
            if (existing->persistent_profile() == persistent_profile)
                return existing;
            // The other profile: an anonymous engine must not keep the
            // persistent profile's cookies, nor the other way round.
            (void)existing->close();
            app->forget_webview(kEngineLabel);
        }
        auto host = app->find_window(kMainWindowLabel);
        if (!host)
            host = app->find_window(kHostWindowLabel);
        if (!host) {
            auto window = app->build_window({kHostWindowLabel, "PeluNox", 1280, 800, 0, 0, false});
            if (!window)
                return fail("Failed to create the browser host window: " + window.error().message());
            host = *window;
        }
        WebviewOptions options;
        options.label = kEngineLabel;
        options.url = "about:blank";
        options.init_scripts = {bridge_script(), kNoDevtoolsScript};
        options.navigation_check = model_navigation_check;
        options.closed_ports = http::own_api_ports();
        if (persistent_profile) {
            std::error_code ec;
            std::filesystem::create_directories(data_dir / "browser-data", ec);
            options.data_dir = data_dir / "browser-data";
        }
        auto view = app->build_child_webview(options, *host, 0, 0, 1, 1);
        if (!view)
            return fail("Failed to create browser webview: " + view.error().message());
        (void)(*view)->hide();
        // A new view starts as a hidden child of its host window.
        app->engine_view_state().set_placement(Placement::docked);
        return *view;
    };
    auto built = co_await on_ui(app, std::move(job));
    if (!built)
        co_return fail(built.error().message());
    if (!*built)
        co_return fail(built->error().message());
    auto view = std::move(**built);
    // A new view is usable once its first page has committed: a page
    // change sent before that would be undone by the initial load.
    for (int i = 0; i < kFirstPagePolls && view->load_commits() == 0; ++i)
        co_await pause_for(kFirstPagePause);
    co_return view;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<NativeWebviewBackend>>> NativeWebviewBackend::get_or_create(
    bool persistent_profile, std::filesystem::path data_dir)
{
    auto app = app_handle();
    if (!app)
        co_return fail(kNoAppHandle);
    auto building = engine_view(app, persistent_profile, data_dir);
    auto view = co_await std::move(building);
    if (!view)
        co_return fail(view.error().message());
    co_return std::make_shared<NativeWebviewBackend>(app, std::move(*view), persistent_profile, std::move(data_dir));
}

std::shared_ptr<Webview> NativeWebviewBackend::held_view()
{
    std::lock_guard lock(view_mu_);
    return webview_;
}

asio::awaitable<Result<std::shared_ptr<Webview>>> NativeWebviewBackend::view()
{
    auto held = held_view();
    if (!held->closed())
        co_return held;
    // Closed by the engine's own close, a tab close or a rebuild: the next
    // operation works on a new view. Two callers that race here get the
    // same one (the build finds the view the other one built).
    auto building = engine_view(app_, persistent_, data_dir_);
    auto built = co_await std::move(building);
    if (!built)
        co_return fail(built.error().message());
    std::lock_guard lock(view_mu_);
    webview_ = *built;
    co_return *built;
}

asio::awaitable<Result<Json>> NativeWebviewBackend::call_bridge(std::string action, Json args)
{
    auto wv = co_await view();
    if (!wv)
        co_return fail(wv.error().message());
    auto calling = bridge_call(app_, std::move(*wv), std::move(action), std::move(args));
    co_return co_await std::move(calling);
}

void NativeWebviewBackend::set_current_url(std::string url)
{
    std::lock_guard lock(url_mu_);
    current_url_ = std::move(url);
}

std::string NativeWebviewBackend::current_url()
{
    std::string recorded;
    {
        std::lock_guard lock(url_mu_);
        recorded = current_url_;
    }
    // After the first navigation the webview's own address is the truth: a
    // click or a history step may have left the recorded one.
    if (recorded.empty())
        return recorded;
    auto live = held_view()->uri();
    return live.empty() ? recorded : live;
}

std::string NativeWebviewBackend::snapshot_to_string(const Json& result)
{
    std::string url = text_member(result, "url");
    std::string title = text_member(result, "title");
    if (!url.empty())
        set_current_url(url);
    std::string out = "URL: " + url + "\nTitle: " + title + "\n";
    if (result.is_object() && result.contains("tree"))
        walk(result["tree"], 0, out);
    if (unicode_trim(out).size() <= 49)
        out += "(empty — page may still be loading; try snapshot again)";
    return out;
}

asio::awaitable<void> NativeWebviewBackend::wait_for_page(std::shared_ptr<Webview> wv, std::uint64_t commits_before,
                                                         std::uint64_t refusals_before, int polls, bool until_complete)
{
    for (int i = 0; i < polls; ++i) {
        co_await pause_for(kReadyPause);
        // Stopped before a new document came: none will come.
        if (wv->refusals() != refusals_before && wv->load_commits() == commits_before)
            co_return;
        // Only the new document counts: until it has committed, the old
        // page still answers.
        if (wv->load_commits() == commits_before)
            continue;
        if (!until_complete)
            co_return;
        auto state = co_await call_bridge("tree_snapshot", Json::object());
        if (state && text_member(*state, "ready") == "complete")
            co_return;
    }
}

asio::awaitable<TextResult> NativeWebviewBackend::navigate(std::string url, bool)
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    auto before = (*live)->load_commits();
    auto refusals = (*live)->refusals();
    auto job = [wv = *live, script = "location.href = " + Json(url).dump() + ";"] {
        return wv->eval(script, World::bridge);
    };
    auto sent = co_await on_ui(app_, std::move(job));
    if (!sent)
        co_return fail(sent.error().message());
    if (!*sent)
        co_return fail(sent->error().message());
    set_current_url(url);
    co_await wait_for_page(*live, before, refusals, kReadyPolls, true);
    // The page stopped (at its address or a redirect hop) is the answer; a
    // frame of a page that came is noted after it.
    if ((*live)->refusals() != refusals && (*live)->load_commits() == before)
        co_return fail((*live)->last_refusal());
    auto page = co_await snapshot();
    co_return noting_refusal(std::move(page), **live, refusals);
}

asio::awaitable<TextResult> NativeWebviewBackend::snapshot()
{
    auto result = co_await call_bridge("tree_snapshot", Json::object());
    if (!result)
        co_return fail(result.error().message());
    co_return snapshot_to_string(*result);
}

asio::awaitable<TextResult> NativeWebviewBackend::read() { co_return co_await snapshot(); }

namespace {

struct Target {
    Json args = Json::object();
    // "[3]" or "element at selector \"#a\"", as the answers name it.
    std::string named;
    bool by_selector = false;
};

Result<Target> target_of(const std::string& target)
{
    Target t;
    if (auto selector = split_css_target(target)) {
        t.args["selector"] = std::string(*selector);
        t.named = "element at selector " + quoted_literal(*selector);
        t.by_selector = true;
    } else if (auto index = resolve_target_index(target)) {
        t.args["index"] = *index;
        t.named = "[" + std::to_string(*index) + "]";
    } else {
        return fail("Invalid target " + target);
    }
    return t;
}

}  // namespace

asio::awaitable<Result<Json>> NativeWebviewBackend::act(std::string action, Json args)
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    auto wv = *live;
    const auto starts = wv->load_starts();
    const auto commits = wv->load_commits();
    const auto refusals = wv->refusals();
    auto calling = bridge_call(app_, wv, std::move(action), std::move(args));
    auto result = co_await std::move(calling);
    if (!result)
        co_return result;
    auto unchanged = [&] {
        return wv->load_starts() == starts && wv->load_commits() == commits && wv->refusals() == refusals;
    };
    for (int i = 0; i < kStartPolls && unchanged(); ++i)
        co_await pause_for(kStartPause);
    if (wv->load_starts() != starts || wv->load_commits() != commits)
        co_await wait_for_page(wv, commits, refusals, kReadyPolls, false);
    co_return result;
}

asio::awaitable<TextResult> NativeWebviewBackend::click(std::string target)
{
    auto t = target_of(target);
    if (!t)
        co_return fail(t.error().message());
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    const auto refusals = (*live)->refusals();
    auto clicking = act("click", t->args);
    auto result = co_await std::move(clicking);
    co_return noting_refusal(read_answer(result, "Clicked " + t->named, "click failed"), **live, refusals);
}

asio::awaitable<TextResult> NativeWebviewBackend::fill(std::string target, std::string text)
{
    auto t = target_of(target);
    if (!t)
        co_return fail(t.error().message());
    t->args["text"] = text;
    t->args["clear"] = true;
    auto result = co_await call_bridge("fill", t->args);
    co_return read_answer(result, "Filled " + t->named + " with " + quoted_literal(text), "fill failed");
}

asio::awaitable<TextResult> NativeWebviewBackend::type_text(std::string target, std::string text)
{
    auto t = target_of(target);
    if (!t)
        co_return fail(t.error().message());
    t->args["text"] = text;
    t->args["clear"] = false;
    auto result = co_await call_bridge("fill", t->args);
    co_return read_answer(result, "Typed " + quoted_literal(text) + " into " + t->named, "type failed");
}

asio::awaitable<TextResult> NativeWebviewBackend::press(std::string keys)
{
    Json args = Json::object();
    args["keys"] = keys;
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    const auto refusals = (*live)->refusals();
    auto pressing = act("press", args);
    auto result = co_await std::move(pressing);
    co_return noting_refusal(read_answer(result, "Pressed " + keys, "press failed"), **live, refusals);
}

asio::awaitable<TextResult> NativeWebviewBackend::scroll(std::optional<std::string> target,
                                                        std::optional<std::string> direction,
                                                        std::optional<std::int64_t> amount)
{
    std::string dir = direction ? ascii_lower(ascii_trim(*direction)) : std::string("down");
    if (dir.empty())
        dir = "down";
    Json args = Json::object();
    args["direction"] = dir;
    args["amount"] = amount.value_or(400);
    if (target) {
        if (auto selector = split_css_target(*target))
            args["selector"] = std::string(*selector);
        else if (auto index = resolve_target_index(*target))
            args["index"] = *index;
    }
    auto result = co_await call_bridge("scroll", args);
    co_return read_answer(result, "Scrolled " + dir, "scroll failed");
}

asio::awaitable<Result<std::string>> NativeWebviewBackend::eval_in_page(std::shared_ptr<Webview> wv,
                                                                        const std::string& script, bool as_statements)
{
    // An expression is its own value; statements go through a direct eval
    // inside a function, whose value is the last expression's and whose
    // declarations stay in that function.
    std::string value = as_statements
                            ? "(function(){ return eval(" + Json(script).dump() + "); })()"
                            : "(function(){\"use strict\"; return (" + script + "\n);})()";
    std::string body = "try { return JSON.stringify({success:true,result:" + value +
                       "}); } catch (e) { return JSON.stringify({success:false,error:String(e)}); }";
    co_return co_await eval_with_result(app_, std::move(wv), body, std::chrono::seconds(5), World::page);
}

asio::awaitable<TextResult> NativeWebviewBackend::eval_js(std::string script)
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    // In the page's own world, so that the page's globals are there. Code
    // that does not parse as one expression is run as statements; a syntax
    // error of those is the evaluation's error text.
    auto as_expression = eval_in_page(*live, script, false);
    auto reply = co_await std::move(as_expression);
    if (!reply && reply.error().message().find("SyntaxError") != std::string::npos) {
        auto as_statements = eval_in_page(*live, script, true);
        reply = co_await std::move(as_statements);
    }
    if (!reply)
        co_return fail(reply.error().message());
    auto result = decode_bridge_reply(*reply);
    if (!result)
        co_return fail(result.error().message());
    std::string shown = "undefined";
    if (result->is_object() && result->contains("result"))
        shown = to_compact_json((*result)["result"]);
    co_return read_answer(result, "JS result: " + shown, "eval failed");
}

asio::awaitable<TextResult> NativeWebviewBackend::history(const char* action, const char* done)
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    auto before = (*live)->load_commits();
    auto refusals = (*live)->refusals();
    auto result = co_await call_bridge(action, Json::object());
    if (!result)
        co_return fail(result.error().message());
    // The answer waits for the page the step brings, so that the next
    // snapshot and the current URL are of that page.
    co_await wait_for_page(*live, before, refusals, kHistoryPolls, false);
    co_return noting_refusal(std::string(done), **live, refusals);
}

asio::awaitable<TextResult> NativeWebviewBackend::back() { co_return co_await history("back", "Navigated back"); }
asio::awaitable<TextResult> NativeWebviewBackend::forward()
{
    co_return co_await history("forward", "Navigated forward");
}
asio::awaitable<TextResult> NativeWebviewBackend::reload() { co_return co_await history("reload", "Reloaded"); }

asio::awaitable<TextResult> NativeWebviewBackend::close()
{
    // A closed engine stays closed until its next operation.
    auto job = [app = app_, wv = held_view()] {
        if (wv->close())
            app->forget_webview(wv->label());
    };
    (void)co_await on_ui(app_, std::move(job));
    co_return std::string("Closed the browser engine");
}

asio::awaitable<TextResult> NativeWebviewBackend::screenshot(std::optional<std::string>)
{
    co_return fail(
        "Screenshots are not supported by the native WebView engine yet — use browser(operation='read') or "
        "browser(operation='snapshot') for DOM text.");
}

asio::awaitable<TextResult> NativeWebviewBackend::dropdown_options(std::size_t)
{
    co_return fail("dropdown_options not yet implemented for the native WebView engine");
}

asio::awaitable<TextResult> NativeWebviewBackend::select_dropdown(std::size_t, std::string)
{
    co_return fail("select_dropdown not yet implemented for the native WebView engine");
}

asio::awaitable<TextResult> NativeWebviewBackend::find_text(std::string text)
{
    // The innermost element on the first path down that holds the text.
    std::string quoted = Json(text).dump();
    co_return co_await eval_js(
        "(() => { const t = " + quoted +
        "; let at = document.body && (document.body.textContent || '').includes(t) ? document.body : null;"
        " if (!at) return 'Text not found: ' + t;"
        " for (;;) { let next = null; for (const c of at.children) if ((c.textContent || '').includes(t)) { next = c; "
        "break; } if (!next) break; at = next; }"
        " at.scrollIntoView({behavior: 'auto', block: 'center'}); return 'Scrolled to text: ' + t; })()");
}

asio::awaitable<TextResult> NativeWebviewBackend::find_elements(std::string selector)
{
    co_return co_await eval_js("(() => { const els = Array.from(document.querySelectorAll(" + Json(selector).dump() +
                               ")).slice(0, 20); if (!els.length) return 'No elements found';"
                               " return els.map((el, i) => (i + 1) + '. <' + el.tagName.toLowerCase() + '> ' +"
                               " (el.textContent || '').trim().slice(0, 100)).join('\\n'); })()");
}

asio::awaitable<TextResult> NativeWebviewBackend::list_tabs()
{
    auto url = current_url();
    co_return "Open tabs (1):\n> " + url + " — " + url + " [active]";
}

asio::awaitable<Result<std::vector<BackendTab>>> NativeWebviewBackend::list_tabs_structured()
{
    // A closed engine has no tab until its next operation builds the view.
    if (held_view()->closed())
        co_return std::vector<BackendTab>{};
    co_return std::vector<BackendTab>{{kEngineTabId, "PeluNox Browser", current_url(), true}};
}

asio::awaitable<std::optional<BackendTab>> NativeWebviewBackend::active_page_info()
{
    if (held_view()->closed())
        co_return std::nullopt;
    co_return BackendTab{kEngineTabId, "PeluNox Browser", current_url(), true};
}

asio::awaitable<TextResult> NativeWebviewBackend::tab_new(std::string url) { co_return co_await navigate(url, false); }

asio::awaitable<TextResult> NativeWebviewBackend::tab_switch(std::string)
{
    co_return std::string("Single tab engine — already active");
}

asio::awaitable<TextResult> NativeWebviewBackend::tab_close(std::string) { co_return co_await close(); }
asio::awaitable<TextResult> NativeWebviewBackend::tab_read(std::string) { co_return co_await snapshot(); }
asio::awaitable<TextResult> NativeWebviewBackend::close_active_tab() { co_return co_await close(); }

asio::awaitable<Result<void>> NativeWebviewBackend::show_window()
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    auto job = [wv = *live] { return undock_engine(*wv); };
    auto done = co_await on_ui(app_, std::move(job));
    if (!done)
        co_return fail(done.error().message());
    co_return *done;
}

asio::awaitable<Result<void>> NativeWebviewBackend::park_window()
{
    auto live = co_await view();
    if (!live)
        co_return fail(live.error().message());
    auto job = [wv = *live, app = app_]() -> Result<void> {
        if (auto hidden = wv->hide(); !hidden)
            return hidden;
        if (app->engine_view_state().placement() == Placement::docked)
            app->engine_view_state().set_mode(BrowserDisplay::hidden);
        return ok();
    };
    auto done = co_await on_ui(app_, std::move(job));
    if (!done)
        co_return fail(done.error().message());
    co_return *done;
}

asio::awaitable<std::string> NativeWebviewBackend::tab_context()
{
    co_return "[PeluNox browser (" + std::string(app_->engine_view_state().mode().text()) + ")] " + current_url() +
        " (1 tab)";
}

BackendCapabilities NativeWebviewBackend::capabilities() { return {}; }

void close_engine_slot(EngineSlot& slot)
{
    slot.set(nullptr);
    // Whoever made it, the engine webview of the process goes, so that
    // nothing holds the profile any more.
    auto app = app_handle();
    if (!app)
        return;
    (void)run_on_ui(*app, [app] {
        if (auto view = app->find_webview(kEngineLabel)) {
            (void)view->close();
            app->forget_webview(kEngineLabel);
        }
    });
}

bool clear_engine_data(EngineSlot& slot, const std::filesystem::path& data_dir)
{
    close_engine_slot(slot);
    auto app = app_handle();
    if (!app)
        return true;
    auto cleared = std::make_shared<std::promise<void>>();
    auto done = cleared->get_future();
    auto job = [app, cleared, folder = data_dir / "browser-data"] {
        app->clear_profile(folder, [cleared] { cleared->set_value(); });
    };
    if (!run_on_ui(*app, std::move(job)))
        return false;
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace pelunox::browser_agent::adapter
