#include "secretary/adapters/runner.hpp"

#include <unistd.h>

#include <atomic>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async.hpp"
#include "core/text/truncate.hpp"
#include "secretary/adapters/detail.hpp"
#include "secretary/adapters/page_lock.hpp"
#include "secretary/adapters/prelude_js.hpp"
#include "secretary/adapters/trusted_input.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "url/url.hpp"

namespace pelunox::secretary::adapter {

namespace {

std::atomic<uint64_t> run_counter{0};

// How often a finished run looks whether its drain is still performing a
// request.
constexpr std::chrono::milliseconds kDrainSettle{5};

}  // namespace

std::string next_run_id() { return "r" + std::to_string(::getpid()) + std::to_string(run_counter++); }

std::string wrap_adapter_with_run(std::string_view script, std::optional<std::string_view> lib,
                                  std::string_view args_json, std::string_view markers_json,
                                  std::string_view origins_json, std::string_view run_id, std::string_view run_secret)
{
    std::string out;
    out.reserve(script.size() + (lib ? lib->size() : 0) + 16384);
    out += "(async () => {\n";
    // Run ids are "r" and digits, secrets hex digits: both safe in quotes.
    out += "window.__pnRunId = '";
    out += run_id;
    out += "'; window.__pnAdapterDone = false;\n";
    out += "const args = ";
    out += args_json;
    out += ";\nconst pelunox = (";
    out += kHelperPrelude;
    out += ")(args, ";
    out += markers_json;
    out += ", ";
    out += origins_json;
    out += ", '";
    out += run_secret;
    out += "');\n";
    if (lib) {
        out += "if(!window.__pnLibLoaded || !window.pnlib){\nwindow.__pnLibLoaded = 1;\n";
        out += *lib;
        out += "\n}\n";
    }
    out += "const __pnR = await (async () => {\n";
    out += script;
    out += "\n})();\n";
    out += "window.__pnAdapterDone = true;\n";
    out += "return JSON.stringify(__pnR === undefined ? {ok:true} : __pnR);\n";
    // "thrown" tells the runner that the script stopped half-way, which a
    // script's own {ok:false} does not say.
    out += "})().catch((e) => { window.__pnAdapterDone = true; return JSON.stringify({ok: false, error: "
           "(e && typeof e.message === 'string' && e.message) ? e.message : String(e), thrown: true}); })";
    return out;
}

asio::awaitable<StepResult<Json>> run_script_step(std::shared_ptr<CdpBackend> browser, skills::Skill skill,
                                                  std::string script_path, Json args)
{
    if (!skill.adapter)
        co_return untouched("skill '" + skill.name + "' has no adapter.json");
    auto script = skills::read_adapter_script(skill.dir, script_path);
    if (!script)
        co_return untouched("adapter script '" + script_path + "' not found in " + skill.name);
    auto lib = skills::read_adapter_script(skill.dir, "adapters/lib.js");

    const std::string args_json = detail::compact_or(args, "{}");
    const std::string markers_json = detail::compact_or(skill.adapter->identity.outgoing_markers.to_json(), "{}");
    const std::string origins_json = detail::compact_or(Json(skill.adapter->allowed_origins()), "[]");

    auto page = co_await lock_page(browser);
    const std::string run_id = next_run_id();
    const std::string secret = issue_run_secret(browser);
    std::string wrapper = wrap_adapter_with_run(*script, lib ? std::optional<std::string_view>(*lib) : std::nullopt,
                                                args_json, markers_json, origins_json, run_id, secret);

    auto ex = co_await asio::this_coro::executor;
    auto drain = std::make_shared<DrainControl>();
    asio::co_spawn(ex, drain_trusted_input(browser, run_id, drain), asio::detached);
    auto value = co_await browser->eval_raw(std::move(wrapper));
    // The drain stops at its next look at the flag, never between taking
    // requests and performing them; the requests queued after its last take
    // are performed here, and the page is handed on only once none is left.
    drain->stop = true;
    while (drain->busy)
        co_await detail::pause_for(kDrainSettle);
    if (!drain->drained)
        co_await perform_left_over(browser, run_id);

    if (!value)
        co_return uncertain(value.error().message());
    // The wrapper always yields a text; anything else means it never ran
    // (a syntax error in the script or lib.js compiles nothing).
    if (!value->is_string())
        co_return untouched("adapter '" + script_path + "' produced no result");
    const std::string text = value->get<std::string>();
    auto parsed = parse_json(text);
    if (!parsed)
        co_return uncertain("adapter '" + script_path + "' returned non-JSON (" + parsed.error().message() +
                            "): " + truncate_chars(text, 200));
    const Json& result = *parsed;
    if (result.is_object()) {
        auto ok = result.find("ok");
        if (ok != result.end() && ok->is_boolean() && !ok->get<bool>()) {
            auto error = result.find("error");
            std::string detail =
                error != result.end() && error->is_string() ? error->get<std::string>() : "adapter failed";
            auto thrown_at = result.find("thrown");
            const bool thrown = thrown_at != result.end() && *thrown_at == true;
            co_return tl::unexpected(StepError{script_path + ": " + detail, thrown});
        }
    }
    co_return std::move(*parsed);
}

asio::awaitable<Result<Json>> run_script(std::shared_ptr<CdpBackend> browser, skills::Skill skill,
                                         std::string script_path, Json args)
{
    auto run = co_await run_script_step(std::move(browser), std::move(skill), std::move(script_path), std::move(args));
    if (!run)
        co_return fail(run.error().text);
    co_return std::move(*run);
}

asio::awaitable<Result<Json>> run_extract(std::shared_ptr<CdpBackend> browser, skills::Skill skill,
                                          std::string script_path)
{
    auto first = co_await run_script(browser, skill, script_path, Json::object());
    if (first)
        co_return first;
    co_await detail::pause_for(std::chrono::milliseconds(500));
    auto second = co_await run_script(browser, skill, script_path, Json::object());
    if (second)
        co_return second;
    co_return fail(first.error().message() + "; retry: " + second.error().message());
}

std::optional<std::string> origin_of(std::string_view text)
{
    auto u = url::parse(text);
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty())
        return std::nullopt;
    return u->origin();
}

asio::awaitable<void> ensure_on_home(std::shared_ptr<CdpBackend> browser, WebApp app)
{
    auto page = co_await lock_page(browser);
    auto href = co_await browser->eval_raw("location.href");
    if (href && href->is_string()) {
        auto here = origin_of(href->get<std::string>());
        // A page on another site (a redirect, a followed link) goes home
        // too: the app's scripts and requests belong on the app's origin.
        if (here && here == origin_of(app.url))
            co_return;
    }
    (void)co_await pool::navigate_retry(browser, app.url);  // the caller checks the page when it must
}

}  // namespace pelunox::secretary::adapter
