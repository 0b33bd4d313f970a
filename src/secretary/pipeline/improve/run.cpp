#include "secretary/pipeline/improve/run.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "llm/messages.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/pipeline/answers.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/files.hpp"
#include "unicode/case.hpp"

namespace pelunox::secretary::improve {

namespace {

using pipeline::Msg;
using pipeline::session::PipelineSession;
using Todo = models::Todo;
namespace session = pipeline::session;
namespace ps = pipeline_state;

constexpr std::size_t kExploreTurns = 7;
constexpr auto kClickPause = std::chrono::seconds(1);
constexpr std::size_t kPromptSnapshotChars = 16000;
constexpr std::size_t kInvestigationSnapshotChars = 12000;
constexpr std::size_t kClickResultChars = 160;
constexpr std::size_t kAdapterJsonChars = 6000;
constexpr std::uint32_t kCompletionTokens = 16384;

// Requests that name the whole app, lower-cased; "\u200c" is the
// zero-width non-joiner Persian writes inside some of them.
constexpr std::array<std::string_view, 45> kAppWidePhrases = {
    "all capabilities", "all the capabilities", "all features", "all the features", "all functionality",
    "everything the app", "everything this app", "whole app", "entire app", "the full app", "all inputs",
    "all interactions", "all the inputs", "all the interactions", "inputs and interactions",
    "interactions and inputs", "analyze and train", "analyse and train",
    "تمام قابلیت", "همهٔ قابلیت", "همه قابلیت", "تمام امکانات", "همهٔ امکانات", "همه امکانات",
    "کل برنامه", "تمام برنامه", "همهٔ کارهایی", "همه کارهایی", "ورودی ها و تعامل",
    "ورودی\u200cها و تعامل", "تعامل ها و ورودی", "تعامل\u200cها و ورودی", "ورودی ها و برهم",
    "ورودی\u200cها و برهم", "تحلیل کن و آموزش",
    "所有功能", "全部功能", "所有能力", "整个应用", "整个应用程序", "所有输入", "所有交互", "输入和交互",
    "输入与交互", "分析并训练"};

constexpr std::string_view kExploreSystem =
    "You investigate a web app so the Secretary can learn ONE specific\n"
    "feature. You are shown the app's page snapshot: interactive elements are\n"
    "listed as [1], [2], …\n"
    "\n"
    "Your job: navigate to the UI where this feature is performed, so the authoring\n"
    "step can see exactly what it looks like. Do NOT perform the feature — never\n"
    "submit forms, send, delete, or pay — only OPEN the menus/sections/dialogs that\n"
    "lead to it.\n"
    "\n"
    "Respond {\"done\": false, \"explore\": \"<index>\"} to click one element that moves\n"
    "you toward the feature's UI. Respond {\"done\": true, \"explore\": \"\"} once the\n"
    "feature's UI (the form, button, or dialog that performs it) is visible in the\n"
    "snapshot, or you have seen enough to author it.\n"
    "\n"
    "Rules:\n"
    "- Click only navigation (menus, tabs, buttons that open a section), never a\n"
    "  destructive or committing action.\n"
    "- A few targeted clicks beat wandering; stop as soon as the feature's UI is in\n"
    "  view.\n"
    "- Respond with JSON only.";

constexpr std::string_view kAuthorSystem =
    "You author a webapp adapter for the Secretary. Given an investigation of\n"
    "a live web app and ONE feature to support, you produce the deterministic\n"
    "in-page code the runtime will EXECUTE to perform that feature — no LLM\n"
    "re-discovery at call time.\n"
    "\n"
    "Return ONE JSON object:\n"
    "{\n"
    "  \"name\": \"snake_case_interface_name\",\n"
    "  \"title\": \"Human name\",\n"
    "  \"args\": [{\"name\": \"arg\", \"description\": \"meaning\", \"required\": true}],\n"
    "  \"verify\": \"one-line prose success signal\",\n"
    "  \"adapter_js\": \"<the in-page JS body>\",\n"
    "  \"skill_md\": \"### name\\n\\nshort manual section: goal, args, success signal, recovery hints\",\n"
    "  \"input\": {\"id\": \"snake_case_input_id\", \"title\": \"Human name\", \"description\": \"what page/list to "
    "monitor\"}\n"
    "}\n"
    "\n"
    "`input` is optional: include it only when the requested feature is a page/list\n"
    "that must be MONITORED (an inbound input), not an action the secretary performs.\n"
    "For an input-only feature, `adapter_js` may be empty.\n"
    "\n"
    "The adapter_js contract (it runs inside the signed-in page as an async function\n"
    "body; the runtime wraps it — do NOT add your own wrapper):\n"
    "- In scope: `args` (the call arguments) and the `pelunox` helpers.\n"
    "- Helpers: pelunox.wait(sel,ms) / pelunox.waitFn(fn,ms) poll; pelunox.sleep(ms);\n"
    "  pelunox.visible(el); pelunox.scrollIntoView(el); pelunox.click(el) real pointer\n"
    "  events (React/Vue-safe — never a bare .click()); pelunox.type(el,text)\n"
    "  native-setter input dispatch; pelunox.fetch(url,init) same origin and api_hosts\n"
    "  only, returns {status,body}; pelunox.idb(db,store,mode,fn) IndexedDB;\n"
    "  pelunox.fiber(el) / pelunox.fiberUp(el,pred) React props.\n"
    "- Return {ok:true, ...} on success (include useful result fields), or\n"
    "  {ok:false, error:\"...\"} on failure so the runtime can fall back. Never throw.\n"
    "- DATA-LAYER FIRST: use a local cache (IndexedDB, framework state) or a\n"
    "  same-origin JSON API before clicking through the DOM; DOM adapters are for\n"
    "  what genuinely lives in the UI.\n"
    "- Selectors: prefer stable structural handles (id, data-testid, aria-label, role,\n"
    "  input types, svg href) over hashed CSS classes; match visible text only with\n"
    "  multilingual regexes; be RTL/LTR neutral.\n"
    "- No network outside the page origin + declared api_hosts. No secrets. No\n"
    "  destructive side effects beyond the feature itself.\n"
    "- Write it for any user of the platform, independent of the locale.\n"
    "\n"
    "Rules:\n"
    "- If the feature already exists in the current adapter.json, improve/replace it\n"
    "  (reuse the SAME name); do not invent a new name for the same operation.\n"
    "- VALID JSON ONLY: one object, no markdown fences, and escape every double\n"
    "  quote and newline inside the adapter_js / skill_md strings.";

// The page's title and the visible navigation labels (first 30, each
// under 40 characters, repeats dropped), as JSON text.
constexpr std::string_view kSectionsScript =
    "(()=>{const v=e=>{const r=e.getBoundingClientRect();const s=getComputedStyle(e);"
    "return r.width>0&&r.height>0&&s.display!=='none'&&s.visibility!=='hidden'};"
    "const q='nav a,nav button,[role=\"navigation\"] a,[role=\"tab\"],header a,aside a,"
    "[class*=\"menu\" i] a,[class*=\"sidebar\" i] a';const seen=new Set();const out=[];"
    "for(const e of document.querySelectorAll(q)){if(!v(e))continue;const t=(e.textContent||'').trim();"
    "if(!t||t.length>=40||seen.has(t))continue;seen.add(t);out.push(t);if(out.length>=30)break}"
    "return JSON.stringify({title:document.title||'',sections:out})})()";

// Removes the run's session from the application's map of pipeline
// sessions when the run ends, by whatever path.
class SessionEntryGuard {
public:
    SessionEntryGuard(SharedSecretary app, std::optional<std::string> session_id)
        : app_(std::move(app)),
          session_id_(std::move(session_id))
    {
    }
    ~SessionEntryGuard()
    {
        if (session_id_)
            secretary::state_of(*app_).pipeline_sessions->with([&](auto& sessions) { sessions.erase(*session_id_); });
    }
    SessionEntryGuard(const SessionEntryGuard&) = delete;
    SessionEntryGuard& operator=(const SessionEntryGuard&) = delete;

private:
    SharedSecretary app_;
    std::optional<std::string> session_id_;
};

std::optional<std::string> session_id_of(const std::optional<PipelineSession>& session)
{
    return session ? std::optional<std::string>(session->session_id) : std::nullopt;
}

void publish(const SecretaryRuntime& state, const std::optional<PipelineSession>& session,
             const std::vector<Todo>& todos)
{
    if (session)
        session::publish_todos(state, session->session_id, todos);
}

void post(const SecretaryRuntime& state, const std::optional<PipelineSession>& session, std::string_view text)
{
    if (session)
        session::post_message(state, session->session_id, text);
}

// Puts the app's learning state and error back as they were before the run.
void restore_state(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                   const ImproveEnding& ending)
{
    pipeline::run::set_pipeline(state, company, app_id, ending.prior_pipeline, ending.prior_error);
}

void cancel_improve(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                    const std::optional<PipelineSession>& session, std::vector<Todo>& todos, const Msg& msg,
                    const ImproveEnding& ending)
{
    session::cancel_open_todos(todos);
    publish(state, session, todos);
    session::abort_pipeline(state, company, app_id, session_id_of(session), msg, nullptr, ending.prior_pipeline);
    // abort_pipeline stores "cancelled by user" on a failed app and clears
    // any other error; the app keeps the error it had.
    restore_state(state, company, app_id, ending);
}

// The page summary of an exploration prompt; empty when the script fails.
asio::awaitable<std::string> page_summary(const std::shared_ptr<pool::CdpBackend>& browser)
{
    auto raw = co_await browser->eval_raw(std::string(kSectionsScript));
    if (!raw || !raw->is_string())
        co_return std::string();
    auto parsed = parse_json(raw->get_ref<const std::string&>());
    if (!parsed || !parsed->is_object())
        co_return std::string();
    std::string title;
    if (auto it = parsed->find("title"); it != parsed->end() && it->is_string())
        title = it->get<std::string>();
    std::string sections;
    if (auto it = parsed->find("sections"); it != parsed->end() && it->is_array())
        for (const Json& s : *it)
            if (s.is_string())
                sections += (sections.empty() ? "" : ", ") + s.get<std::string>();
    co_return fmt::format("Page title: {}\nVisible sections/nav: {}", title, sections);
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Result<std::string>> ask_model(SecretaryHandle state, std::string system, std::string user)
{
    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", std::move(system)));
    messages.push_back(llm::ChatRequestMessage::simple("user", std::move(user)));
    co_return co_await drive::generate_selected_with(state, std::move(messages), kCompletionTokens);
}

// The run between its start and its ending; `todos` and `ending` are the
// caller's so that an exception still ends the run properly.
asio::awaitable<void> improve_steps(SecretaryRuntime state, std::string company, std::string app_id,
                                    std::string feature, const Msg& msg, const std::optional<PipelineSession>& session,
                                    const WebApp& app, const chat::CancelFlag& flag, std::vector<Todo>& todos,
                                    const ImproveEnding& ending)
{
    const SecretaryHandle& app_state = *state.secretary;
    auto investigation = co_await investigate_feature(app_state, app, feature, flag);
    if (!investigation) {
        if (session::abort_requested(flag))
            co_return cancel_improve(state, company, app_id, session, todos, msg, ending);
        co_return fail_improve(state, company, app_id, session, todos, 0, msg,
                               "investigation failed: " + investigation.error().message(), ending);
    }
    todos[0].status = "completed";
    todos[1].status = "in_progress";
    publish(state, session, todos);

    if (session::abort_requested(flag))
        co_return cancel_improve(state, company, app_id, session, todos, msg, ending);
    auto plan = co_await author_adapter(app_state, app, feature, std::move(*investigation));
    if (!plan) {
        if (session::abort_requested(flag))
            co_return cancel_improve(state, company, app_id, session, todos, msg, ending);
        co_return fail_improve(state, company, app_id, session, todos, 1, msg,
                               "adapter authoring failed: " + plan.error().message(), ending);
    }

    // From here on the registration completes; a stop request waits for it.
    const bool existed = std::any_of(app.actions.begin(), app.actions.end(),
                                     [&](const WebAppAction& a) { return a.name == plan->name; });
    post(state, session, msg.improve_authored(plan->name, plan->title));
    SkillFolderEdits edits(skill_dir(app_state, app.company_id, app.id));
    if (auto written = write_improved_skill(app_state, app, *plan, edits); !written)
        co_return fail_improve(state, company, app_id, session, todos, 2, msg,
                               "could not register the adapter: " + written.error().message(), ending);

    todos[1].status = "completed";
    todos[2].status = "in_progress";
    publish(state, session, todos);
    SecretaryManager& manager = *secretary::manager_of(app_state);
    if (manager.webapp_for(company, app_id)) {
        // Only the learned lists change; a field another task wrote meanwhile stays.
        auto merged = manager.update_webapp(company, app_id,
                                            [&](WebApp& stored) { pipeline::merge_adapter_actions(app_state, stored); });
        if (!merged)
            log::linef("secretary", "could not merge the improved skill into {}: {}", app_id,
                       merged.error().to_string());
        else if (app_state.connectors)
            channels_api::refresh_channel_capabilities(*app_state.connectors, *merged);
    }
    todos[2].status = "completed";
    publish(state, session, todos);

    pipeline::run::set_pipeline(state, company, app_id, ps::kReady);
    post(state, session, msg.improve_done(plan->title, plan->name, existed));
    if (session)
        session::session_idle(state, session->session_id);
}

}  // namespace

bool is_app_wide_request(std::string_view text)
{
    const std::string lowered = unicode::lower_case(text);
    for (std::string_view phrase : kAppWidePhrases)
        if (lowered.find(phrase) != std::string::npos)
            return true;
    return false;
}

asio::awaitable<Result<Json>> improve(SecretaryRuntime state, std::string company, std::string app_id,
                                      std::string feature, std::optional<std::string> lang, Reanalyze reanalyze)
{
    company = models::normalize_company_id(company);
    SecretaryManager& manager = *secretary::manager_of(*state.secretary);
    auto app = manager.webapp_for(company, app_id);
    if (!app)
        co_return fail(fmt::format("unknown web app '{}'", app_id));
    if (app->status != login_status::kConnected)
        co_return fail(fmt::format("app '{}' is not connected (status: {}) — connect it first", app_id, app->status));
    const std::string wanted(unicode_trim(feature));
    if (wanted.empty())
        co_return fail("improve requires a feature description");
    if (app->pipeline == ps::kTraining || app->pipeline == ps::kAnalyzing)
        co_return fail(fmt::format("app '{}' is already being analyzed or trained", app_id));
    if (is_app_wide_request(wanted))
        co_return co_await reanalyze(company, app_id, lang);

    // The claim is taken here, in the request, so that two quick requests
    // cannot both start a run; the run holds it until it ends.
    auto claim = pipeline::run::RunClaim::take(secretary::manager_of(*state.secretary), company, app_id);
    if (!claim)
        co_return fail(std::string(pipeline::run::kRunBusy));
    auto session = session::create_pipeline_session(state, company, app_id, lang.value_or(""));
    Msg msg(lang.value_or(""));
    Json answer = Json::object();
    answer["status"] = "improving";
    answer["session_id"] = session ? Json(session->session_id) : Json(nullptr);
    answer["workspace_id"] = session ? Json(session->workspace_id) : Json(nullptr);
    asio::co_spawn(co_await asio::this_coro::executor,
                   run_improve(state, company, app_id, wanted, std::move(msg), std::move(session), std::move(*claim)),
                   asio::detached);
    co_return answer;
}

asio::awaitable<void> run_improve(SecretaryRuntime state, std::string company, std::string app_id, std::string feature,
                                  Msg msg, std::optional<PipelineSession> session, pipeline::run::RunClaim claim)
{
    SessionEntryGuard entry(state.secretary, session_id_of(session));
    (void)claim;  // held until the run ends
    auto app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app) {
        // Removed before the run began: nothing to change, but the session
        // the request opened must not stay "working".
        post(state, session, msg.improve_failed(fmt::format("unknown web app '{}'", app_id)));
        if (session)
            session::session_idle(state, session->session_id);
        co_return;
    }
    const chat::CancelFlag flag = session::register_session_abort(state, session_id_of(session));
    session::SessionAbortGuard abort_guard(state, session_id_of(session), flag);
    auto folder_lock = co_await lock_skill_folder(secretary::manager_of(*state.secretary), company, app_id);

    const ImproveEnding ending{app->pipeline, app->error};
    pipeline::run::set_pipeline(state, company, app_id, ps::kTraining);
    std::vector<Todo> todos{session::todo(fmt::format("Investigate: {}", feature), "in_progress", "high"),
                            session::todo("Author adapter code", "pending", "high"),
                            session::todo("Register in the app skill", "pending", "high")};
    publish(state, session, todos);
    post(state, session, msg.improve_investigating(app->title, feature));

    std::string crashed;
    try {
        co_await improve_steps(state, company, app_id, feature, msg, session, *app, flag, todos, ending);
    } catch (const std::exception& e) {
        crashed = e.what();
    }
    if (!crashed.empty()) {
        const std::size_t step = todos[0].status != "completed" ? 0 : todos[1].status != "completed" ? 1 : 2;
        fail_improve(state, company, app_id, session, todos, step, msg, crashed, ending);
    }
}

void fail_improve(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                  const std::optional<PipelineSession>& session, std::vector<Todo>& todos, std::size_t step,
                  const Msg& msg, std::string_view error, const ImproveEnding& ending)
{
    if (step < todos.size())
        todos[step].status = "cancelled";
    if (session) {
        session::publish_todos(state, session->session_id, todos);
        session::post_message(state, session->session_id, msg.improve_failed(error));
        session::session_idle(state, session->session_id);
    }
    restore_state(state, company, app_id, ending);
}

asio::awaitable<Result<std::string>> investigate_feature(SecretaryHandle state, const WebApp& app, std::string feature,
                                                         chat::CancelFlag abort)
{
    const std::string company = app.company_id.empty() ? secretary::manager_of(state)->company_of(app) : app.company_id;
    auto browser = co_await pool::acquire_browser(state, company, app.id, WebAppProfile::from(app));
    if (!browser)
        co_return fail(browser.error().message());
    if (auto loaded = co_await pool::navigate_retry(*browser, app.url); !loaded)
        co_return fail(loaded.error().message());

    std::vector<std::string> trail;
    std::string snapshot;
    for (std::size_t turn = 0; turn < kExploreTurns; ++turn) {
        if (session::abort_requested(abort))
            co_return fail("cancelled by user");
        auto taken = co_await (*browser)->snapshot();
        snapshot = taken ? *taken : fmt::format("(snapshot failed: {})", taken.error().message());
        const std::string summary = co_await page_summary(*browser);
        std::string user = fmt::format(
            "App: {} ({})\nURL: {}\nFeature to learn how to perform: {}\n\n{}\n\nExplored so far:\n{}\n\n"
            "Current page snapshot:\n{}\n\nEither click ONE element that moves you toward this feature's UI, or "
            "finish once you can see it. Respond with JSON only.",
            app.title, app.id, app.url, feature, summary,
            trail.empty() ? std::string("(none yet — this is the home page)") : join_lines(trail),
            pipeline::truncate(snapshot, kPromptSnapshotChars));
        auto answer = co_await ask_model(state, std::string(kExploreSystem), std::move(user));
        if (!answer)
            co_return fail(answer.error().message());
        auto step = pipeline::parse_explore(*answer);
        if (!step)
            co_return fail(step.error().message());
        const std::string target(unicode_trim(step->explore));
        if (step->done || target.empty())
            break;
        auto clicked = co_await (*browser)->click(target);
        if (clicked)
            trail.push_back(fmt::format("clicked [{}] -> {}", target, pipeline::truncate(*clicked, kClickResultChars)));
        else
            trail.push_back(fmt::format("click [{}] failed: {}", target, clicked.error().message()));
        co_await pause(kClickPause);
    }

    std::string text = fmt::format(
        "Feature: {}\nApp: {} ({})\nHome URL: {}\n\nNavigation taken:\n{}\n\nFinal page snapshot:\n{}\n", feature,
        app.title, app.id, app.url, trail.empty() ? std::string("(home page only)") : join_lines(trail),
        pipeline::truncate(snapshot, kInvestigationSnapshotChars));
    if (!app.actions.empty()) {
        std::string names;
        for (const WebAppAction& a : app.actions)
            names += (names.empty() ? "" : ", ") + a.name;
        text += fmt::format("\nExisting interfaces on this app: {}\n", names);
    }
    co_return text;
}

asio::awaitable<Result<ImprovePlan>> author_adapter(SecretaryHandle state, const WebApp& app, std::string feature,
                                                    std::string investigation)
{
    const fs::path folder = skill_dir(state, app.company_id, app.id);
    auto current = stores::read_text_file(folder / "adapter.json");
    const std::string adapter_text = current && *current ? **current : std::string();
    std::string user = fmt::format(
        "App: {} ({})\nHome URL: {}\n\nFeature the user wants to add or improve: {}\n\nInvestigation of the live "
        "app:\n{}\n\nCurrent adapter.json (empty for a brand-new skill):\n{}\n\nAuthor the adapter for this "
        "feature. Respond with JSON only.",
        app.title, app.id, app.url, feature, investigation,
        unicode_blank(adapter_text) ? std::string("(none yet)") : pipeline::truncate(adapter_text, kAdapterJsonChars));
    auto answer = co_await ask_model(state, pipeline::author_system(kAuthorSystem), std::move(user));
    if (!answer)
        co_return fail(answer.error().message());
    co_return parse_improve_plan(*answer);
}

}  // namespace pelunox::secretary::improve
