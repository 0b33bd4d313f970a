/*
 * Runs the learning of one web app as a single coroutine, and lets a connected app be learned
 * anew. reanalyze takes the claim, clears the old contract and spawns run_pipeline, which asks
 * existing_skill first when the store may be used, then goes through analyse_app, training,
 * manager wiring and the tail. The steps share a PipelineRun, whose references point into
 * run_pipeline's frame. The stored app can change during a wait, so the run reloads the record
 * between steps and writes back chosen fields, not its whole copy. Cleanup hangs on destructors,
 * so an early co_return needs none of its own.
 */
#include "secretary/pipeline/run/pipeline.hpp"

#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "core/text/unicode.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/analysis.hpp"
#include "secretary/pipeline/app_facts.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/run/store_tail.hpp"
#include "secretary/pipeline/run/tail.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/session/live.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "secretary/pipeline/training.hpp"
#include "secretary/pipeline/wiring.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::pipeline::run {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "secretary";

// The end of every run, whatever way it ends (its task destroyed included):
// the session leaves the pipeline-session map and is left idle, so the chat
// never shows a run that is no longer there.
class RunEnd {
public:
    RunEnd(SecretaryRuntime state, std::optional<session::PipelineSession> session)
        : state_(std::move(state)),
          session_(std::move(session))
    {
    }
    // Not copyable, because a second copy would end the session while the run is still going.
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd()
    {
        if (!session_)
            return;
        const std::string& id = session_->session_id;
        secretary::state_of(*state_.secretary).pipeline_sessions->with([&](auto& sessions) { sessions.erase(id); });
        // Every path that posts its last message marks the session idle
        // itself; only a silent end (the app gone, the task dropped) still
        // needs it.
        auto stored = state_.secretary->sessions().lock()->get_session(id);
        // A session missing from the store or already idle is left alone, so one that the tail has
        // marked idle is not marked twice. The temporary from lock() dies with the statement
        // above, before session_idle is called.
        if (stored && stored->state != models::SessionState::Idle)
            session::session_idle(state_, id);
    }

private:
    SecretaryRuntime state_;
    std::optional<session::PipelineSession> session_;
};

std::optional<std::string> session_id_of(const std::optional<session::PipelineSession>& session)
{
    if (!session)
        return std::nullopt;
    return session->session_id;
}


// The kind an adapter skill gives the app: its platform's family, else
// "other".
std::string adapter_kind(const skills::Skill& skill)
{
    // A family made only of blanks counts as none and gives "other"; trimming is for this test
    // alone, and a real family is returned as written.
    if (skill.adapter && !unicode_trim(skill.adapter->platform.family).empty())
        return skill.adapter->platform.family;
    return "other";
}

// Replaces the contract in memory only; the caller stores it. Both lists are emptied first, so
// actions from an adapter skill must be merged after this call, or they would be lost.
void apply_analysis(WebApp& app, const AnalysisResult& result)
{
    app.kind = result.kind;
    app.summary = result.summary;
    app.inputs.clear();
    for (const AnalysisInput& in : result.inputs)
        app.inputs.push_back(
            WebAppInput{.id = in.id, .title = in.title, .description = in.description, .source = "analysis"});
    app.actions.clear();
    for (const AnalysisAction& a : result.actions) {
        WebAppAction action{.name = a.name, .title = a.title, .description = a.description, .goal = a.goal};
        for (const AnalysisArg& arg : a.args)
            action.args.push_back(WebAppArg{.name = arg.name, .description = arg.description, .required = arg.required});
        action.source = "analysis";
        app.actions.push_back(std::move(action));
    }
    // Being non-empty, this time is also what makes store_learned carry it over to the stored
    // record.
    app.updated_at = stores::now_iso();
}

// The run's first todo, alone on the list until the analysis is done.
std::string analyze_todo(const WebApp& app) { return fmt::format("Analyze {} \u2014 discover pages & actions", app.title); }

// The todo list of a run that trains the app itself.
std::vector<session::Todo> learning_todos(const WebApp& app, const std::string& boss, bool wiring)
{
    std::vector<session::Todo> todos;
    todos.push_back(session::todo(analyze_todo(app), "completed", "high"));
    // A learn row shows the title, or the name when the title is empty; the input rows below fall
    // back to the id in the same way.
    for (const WebAppAction& a : app.actions)
        todos.push_back(session::todo("Learn how to: " + (a.title.empty() ? a.name : a.title), "pending", "medium"));
    for (const WebAppInput& in : app.inputs)
        todos.push_back(session::todo("Learn to monitor: " + (in.title.empty() ? in.id : in.title), "pending",
                                      "medium"));
    // The two manager rows stand directly before the last two rows. run_pipeline finds them by
    // counting back from the end, so a row added or moved after this point must be matched there.
    if (wiring) {
        todos.push_back(session::todo(fmt::format("Find the manager on {} \u2014 search {}", app.title, boss),
                                      "pending", "high"));
        todos.push_back(session::todo(
            fmt::format("Set up the manager's confirmed chat & interfaces on {}", app.title), "pending", "medium"));
    }
    todos.push_back(session::todo("Generate skill webapp-" + app.id, "pending", "medium"));
    todos.push_back(
        session::todo(fmt::format("Report skills to the manager \u2014 verify {}", app.title), "pending", "medium"));
    return todos;
}

// Writes `change` on the stored app (only the fields it touches) and
// refreshes the channel's interfaces; a failed write is logged, the run
// goes on with its copy.
void store_fields(const SecretaryRuntime& state, const std::string& company, const std::string& app_id,
                  const std::function<void(WebApp&)>& change)
{
    // `change` is applied to the stored record, not to the run's copy, so fields it does not name
    // keep whatever others wrote while the run was waiting.
    auto stored = secretary::manager_of(*state.secretary)->update_webapp(company, app_id, change);
    if (!stored) {
        log::linef(kLog, "{}: learned fields not stored: {}", app_id, stored.error().message());
        return;
    }
    // The refresh takes the record that update_webapp returned, so the channel sees what is really
    // stored; after a failed write it is skipped.
    channels_api::refresh_channel_capabilities(*state.secretary->connectors, *stored);
}

// What analysis, the adapter merge and training learn about an app.
void store_learned(const SecretaryRuntime& state, const std::string& company, const WebApp& from)
{
    store_fields(state, company, from.id, [&](WebApp& record) {
        record.kind = from.kind;
        record.summary = from.summary;
        record.actions = from.actions;
        record.inputs = from.inputs;
        record.skill_version = from.skill_version;
        // An empty time means the copy has none to offer, and the stored one stays.
        if (!from.updated_at.empty())
            record.updated_at = from.updated_at;
    });
}

// What manager wiring changes: the contract's entries and the manager.
void store_wired(const SecretaryRuntime& state, const std::string& company, const WebApp& from)
{
    // Overwrites the pairing fields and the manager with those of `from`. The caller must
    // therefore first copy in what was stored during wiring, or older values would replace it.
    store_fields(state, company, from.id, [&](WebApp& record) {
        record.actions = from.actions;
        record.inputs = from.inputs;
        record.manager_peer = from.manager_peer;
        record.manager_name = from.manager_name;
        record.pairing_code = from.pairing_code;
        record.pairing_expires = from.pairing_expires;
    });
}

// One run of the pipeline for one app: what its steps share.
struct PipelineRun {
    // These references point at parameters and locals of run_pipeline. They hold because the steps
    // are awaited inside that coroutine; a detached task must not keep a PipelineRun. The
    // initialiser there is positional, so the order of these fields matters.
    SecretaryRuntime& state;
    const std::string& company;
    const std::string& app_id;
    const std::optional<session::PipelineSession>& session;
    const std::optional<std::string>& session_id;
    const std::string& language;
    const Msg& msg;
    const chat::CancelFlag& flag;
    // Held by value, since analyze_todo returns a temporary. Keeping the text means each status
    // change of the first row shows the same wording.
    std::string analyze_item;

    // `live` is the open live item, or null when the run has none. The app is given kFailed as its
    // state, for a stop by the user too.
    void stop(session::Live* live) const
    {
        session::abort_pipeline(state, company, app_id, session_id, msg, live, pipeline_state::kFailed);
    }
    void publish(const std::vector<session::Todo>& todos) const
    {
        if (session_id)
            session::publish_todos(state, *session_id, todos);
    }
    void post(std::string_view text) const
    {
        if (session_id)
            session::post_message(state, *session_id, text);
    }
    // Publishes a list holding just this row, so it fits only before learning_todos has built the
    // full list; later it would hide the other rows.
    void first_item(std::string_view status) const { publish({session::todo(analyze_item, status, "high")}); }
};

// An existing skill for the app: a store skill, else an installed per-app
// skill with a web-app adapter. `taken_over`: the store's tail ran the rest
// of the run, with the adapter's contract.
asio::awaitable<std::optional<addonstore::WebappSkillMatch>> existing_skill(const PipelineRun& run, const WebApp& app,
                                                                            bool& taken_over)
{
    // There are three outcomes. With an adapter skill the store tail runs here and taken_over is
    // set; a match without an adapter is returned for use after the analysis; no match at all
    // leads to training.
    SecretaryRuntime& state = run.state;
    std::optional<addonstore::WebappSkillMatch> match =
        co_await store_lookup(state, run.company, app, run.session_id, run.language);
    if (!match) {
        if (auto local = adapter::find_adapter_skill(*state.secretary, app)) {
            run.post(run.msg.store_local(local->name));
            match = addonstore::WebappSkillMatch{
                .name = local->name, .description = local->description, .version = local->version, .official = false};
        }
    }
    if (match) {
        // Asked again for a match from either source, because a skill that store_lookup has just
        // installed may bring an adapter as well.
        if (auto skill = adapter::find_adapter_skill(*state.secretary, app)) {
            // A copy, so the caller's app is untouched. Its lists are emptied before the merge,
            // which leaves the adapter's actions as the whole contract instead of mixing them with
            // older ones.
            WebApp adopted = app;
            adopted.kind = adapter_kind(*skill);
            adopted.summary = skill->description;
            adopted.actions.clear();
            adopted.inputs.clear();
            merge_adapter_actions(*state.secretary, adopted);
            store_learned(state, run.company, adopted);
            // run_store_tail starts its own state changes at wiring or ready, so the earlier state
            // has to be written here.
            set_pipeline(state, run.company, run.app_id, pipeline_state::kAnalyzing);
            co_await run_store_tail(state, run.app_id, std::move(adopted), run.session, run.language, std::move(*match),
                                    run.flag);
            // `match` has been moved from by now, so the caller must test taken_over before it
            // looks at the returned value. The flag is only ever set to true here; the caller
            // starts it as false.
            taken_over = true;
        }
    }
    co_return match;
}

// The app analysed and what it found stored; when the analysis fails, an
// adapter skill's contract stands in for it. False when the run ended here.
asio::awaitable<bool> analyse_app(const PipelineRun& run, std::optional<WebApp>& app)
{
    SecretaryRuntime& state = run.state;
    const std::string& company = run.company;
    const std::string& app_id = run.app_id;
    const Msg& msg = run.msg;
    const chat::CancelFlag& flag = run.flag;
    run.first_item("in_progress");
    set_pipeline(state, company, app_id, pipeline_state::kAnalyzing);
    std::optional<session::Live> live = session::Live::open(state, run.session_id);
    if (live)
        live->reasoning(msg.analyzing_think(app->title));
    // `live` is empty when no live item could be opened; the analysis then gets a null pointer,
    // and the messages below go through post instead.
    auto analysis = co_await analyze(state, *app, live ? &*live : nullptr, flag);
    if (!analysis) {
        const std::string error = analysis.error().message();
        // Tested before the adapter fallback, because a stopped analysis also arrives as an error.
        // Without this order a stopped run with an adapter skill would carry on.
        if (session::abort_requested(flag)) {
            run.first_item("cancelled");
            run.stop(live ? &*live : nullptr);
            co_return false;
        }
        auto skill = adapter::find_adapter_skill(*state.secretary, *app);
        if (!skill) {
            set_pipeline(state, company, app_id, pipeline_state::kFailed, "analysis failed: " + error);
            run.first_item("cancelled");
            // The failure text goes out once: it closes the live item if there is one, otherwise
            // it is posted as a message.
            if (live)
                live->finish(msg.analysis_failed(error));
            else
                run.post(msg.analysis_failed(error));
            if (run.session_id)
                session::session_idle(state, *run.session_id);
            co_return false;
        }
        log::linef(kLog, "{} analysis failed ({}) \u2014 falling back to adapter skill {} contract", app_id, error,
                   skill->name);
        if (live)
            live->reasoning(fmt::format(
                "The app analysis came back empty (the page may not have fully loaded), but the `{}` skill already "
                "provides {}'s interfaces \u2014 using those instead of training from scratch.",
                skill->name, app->title));
        // Carries no actions or inputs. apply_analysis thus empties both lists, and
        // merge_adapter_actions below fills in what the skill provides.
        analysis = AnalysisResult{.kind = adapter_kind(*skill), .summary = skill->description};
    }

    // The analysis may have taken long, so its result is laid over the record as stored now. If
    // the app was removed meanwhile the run ends here, and RunEnd still settles the session.
    app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app)
        co_return false;
    apply_analysis(*app, *analysis);
    if (auto merged = merge_adapter_actions(*state.secretary, *app))
        log::linef(kLog, "{} actions merged from adapter skill {}", app_id, *merged);
    store_learned(state, company, *app);
    if (live)
        live->finish(msg.analyzed(app->kind, app->summary, app->actions.size(), app->inputs.size()));
    co_return true;
}

}  // namespace

void spawn_pipeline_with(const SecretaryRuntime& state, std::string company, std::string app_id,
                         std::optional<session::PipelineSession> session, std::string language, bool use_store,
                         RunClaim claim)
{
    // run_pipeline takes its parameters by value, so its frame owns everything and the starter may
    // return at once. The detached token discards the outcome, including an exception that escapes
    // the run.
    asio::co_spawn(state.runs->executor(),
                   run_pipeline(state, std::move(company), std::move(app_id), std::move(session), std::move(language),
                                use_store, std::move(claim)),
                   asio::detached);
}

asio::awaitable<void> run_pipeline(SecretaryRuntime state, std::string company_text, std::string app_id,
                                   std::optional<session::PipelineSession> session, std::string language,
                                   bool use_store, RunClaim claim)
{
    (void)claim;  // held by the frame until the run's very end
    const std::string company = models::normalize_company_id(company_text);
    // Built before the app lookup, so a run for an unknown app still ends its session. Coroutine
    // parameters outlive the locals, so the claim goes only after this destructor has run, and a
    // new run cannot start in between.
    RunEnd end(state, session);
    const std::optional<std::string> session_id = session_id_of(session);
    auto app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app)
        co_return;
    // Declared after `end`, so the flag is unregistered before the session
    // leaves the map.
    session::SessionAbortGuard abort(state, session_id, session::register_session_abort(state, session_id));
    const chat::CancelFlag& flag = abort.flag();
    const Msg msg(language);
    const PipelineRun run{state, company, app_id, session, session_id, language, msg, flag, analyze_todo(*app)};

    if (session::abort_requested(flag)) {
        run.stop(nullptr);
        co_return;
    }
    // Stays empty without use_store, which leads past the manual branch below straight to
    // training.
    std::optional<addonstore::WebappSkillMatch> match;
    if (use_store) {
        bool taken_over = false;
        match = co_await existing_skill(run, *app, taken_over);
        if (taken_over)
            co_return;
    }
    if (!co_await analyse_app(run, app))
        co_return;

    // Read again so that training starts from the stored record, with what analyse_app saved and
    // any field others have changed.
    app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app)
        co_return;
    // A stop that came in after the analysis succeeded is caught here, before training or
    // installing work begins. The stored analysis is kept.
    if (session::abort_requested(flag)) {
        run.first_item("cancelled");
        run.stop(nullptr);
        co_return;
    }
    if (match) {
        // A store skill is installed but has no web-app adapter: its manual
        // stands in for training.
        co_await run_store_tail(state, app_id, std::move(*app), session, language, std::move(*match), flag);
        co_return;
    }

    // Training.
    const std::string boss(unicode_trim(secretary::manager_of(*state.secretary)->load_for(company).user_mobile));
    // Wiring needs both a social app and a number to search for; a number of blanks only was
    // trimmed to empty above and counts as none.
    const bool wiring = is_social(*app) && !boss.empty();
    std::vector<session::Todo> todos = learning_todos(*app, boss, wiring);
    const std::size_t manager_item = todos.size() - (wiring ? 4 : 2);
    run.publish(todos);
    set_pipeline(state, company, app_id, pipeline_state::kTraining);
    auto trained = co_await train(std::move(todos), state, std::move(*app), language, flag, session_id);
    WebApp learned = std::move(trained.app);
    todos = std::move(trained.todos);
    // Stored before the stop is tested, so a run stopped during training keeps what it had learned
    // by then.
    store_learned(state, company, learned);
    if (session::abort_requested(flag)) {
        // Rows still open are closed first, so the list does not go on showing work as pending
        // after the run has stopped.
        session::cancel_open_todos(todos);
        run.publish(todos);
        run.stop(nullptr);
        co_return;
    }

    if (wiring) {
        set_pipeline(state, company, app_id, pipeline_state::kWiring);
        co_await wire_manager(state, learned, todos, manager_item, manager_item + 1, boss, language, session_id);
        // The pairing code and expiry are always taken from the store, where wiring may have
        // renewed them, while the manager peer is taken only if the run's own is blank. Without
        // this step store_wired would write older values back.
        if (auto stored = secretary::manager_of(*state.secretary)->webapp_for(company, app_id)) {
            learned.pairing_code = stored->pairing_code;
            learned.pairing_expires = stored->pairing_expires;
            if (unicode_trim(learned.manager_peer).empty())
                learned.manager_peer = stored->manager_peer;
        }
        store_wired(state, company, learned);
    }

    co_await run_pipeline_tail(state, app_id, std::move(learned), session, std::move(todos), language, flag);
}

asio::awaitable<Result<Json>> reanalyze(SecretaryRuntime state, std::optional<std::string> company_text,
                                        std::string app_id, std::optional<std::string> language, bool force)
{
    const std::string company = models::normalize_company_id(company_text.value_or(""));
    auto app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app)
        co_return fail(fmt::format("unknown web app '{}'", app_id));
    // This and the lookup above come before the claim, so a refused request leaves a running run
    // undisturbed.
    if (app->status != login_status::kConnected)
        co_return fail(fmt::format("app '{}' is not connected (status: {}) \u2014 connect it first", app_id,
                                   app->status));
    // Taken before anything is cleared; otherwise a second request would wipe the contract under a
    // run that is still learning it.
    auto claim = RunClaim::take(secretary::manager_of(*state.secretary), company, app_id);
    if (!claim)
        co_return fail(std::string(kRunBusy));

    // Only what was learned is forgotten; the error and the time stay.
    auto stored = secretary::manager_of(*state.secretary)->update_webapp(company, app_id, [](WebApp& record) {
        record.actions.clear();
        record.inputs.clear();
        record.kind.clear();
        record.summary.clear();
        record.pipeline.clear();
    });
    if (!stored)
        co_return fail(stored.error());
    // The actions and inputs are now empty, so the channel has to drop its old interfaces at once,
    // not when the new run stores its first result.
    channels_api::refresh_channel_capabilities(*state.secretary->connectors, *stored);

    const std::string lang = language.value_or("");
    auto session = session::create_pipeline_session(state, company, app_id, lang);
    Json answer = Json::object();
    answer["status"] = std::string(pipeline_state::kAnalyzing);
    // Without a session both ids are null and the run still starts, just with nobody to report to.
    // The answer is filled in before `session` is moved into the run below.
    answer["session_id"] = session ? Json(session->session_id) : Json();
    answer["workspace_id"] = session ? Json(session->workspace_id) : Json();
    // `force` is turned round into use_store: force true means that no existing skill is looked
    // for. The claim moves along, so the app stays busy from here to the end of the run.
    spawn_pipeline_with(state, company, app_id, std::move(session), lang, !force, std::move(*claim));
    co_return answer;
}

}  // namespace pelunox::secretary::pipeline::run
