/*
 * Finds and installs a ready skill for a web app, and finishes a run that uses one instead of
 * training. store_lookup tries the company's own skills, then the store, and answers with nothing
 * whenever the caller should learn the app itself. run_store_tail then takes the match, fills the
 * app's contract from the skill, wires a manager if needed, marks the app ready, reports and
 * verifies. It works on its own copy of the app and saves only the fields a step changed, so those
 * saves must follow the step they belong to.
 */
#include "secretary/pipeline/run/store_tail.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/run/tail.hpp"

#include <fmt/format.h>

#include "addonstore/webapp_store.hpp"
#include "chat/model_choice.hpp"
#include "connectors/manager.hpp"
#include "core/text/unicode.hpp"
#include "llm/endpoint.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/app_facts.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "secretary/pipeline/summaries.hpp"
#include "secretary/pipeline/verify.hpp"
#include "secretary/pipeline/wiring.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::pipeline::run {

namespace {

constexpr LangTexts kOfficial{"official", "رسمی", "官方"};
constexpr LangTexts kCommunity{"community", "تأییدشدهٔ جامعه", "社区"};
// The placeholders are filled by name in store_summary, so each translation must use exactly these
// names; an unknown one throws when the text is formatted. {version} touches the skill name
// because its value brings its own space, and {actions} and {inputs} follow each other directly,
// so they must bring their own line breaks.
constexpr LangTexts kStoreSummary{
    "**{title}** is connected — the published `{skill}`{version} ({source}) skill from the PeluNox store was "
    "installed, so no local training was needed. It's a **{kind}** app.\n\n{actions}{inputs}If what it can do "
    "isn't right, reply here — or use Re-analyze to train it from scratch.",
    "«{title}» متصل شد — مهارت آمادهٔ `{skill}`{version} ({source}) از فروشگاه پلونکس نصب شد و آموزش محلی لازم "
    "نشد. این یک برنامهٔ **{kind}** است.\n\n{actions}{inputs}اگر کاری که می\u200cتواند درست نیست، همین\u200cجا "
    "بنویسید یا با «تحلیل دوباره» از نو آموزشش بدهم.",
    "**{title}** 已连接 —— 已从 PeluNox 商店安装现成技能 `{skill}`{version}（{source}），无需本地训练。这是一个 "
    "**{kind}** 应用。\n\n{actions}{inputs}如果它的能力不对，请在此回复，或使用“重新分析”让我重新训练。"};

void post(const SecretaryRuntime& state, const std::optional<std::string>& session_id, std::string_view text)
{
    if (session_id)
        session::post_message(state, *session_id, text);
}

// The store path's saves change only what the step itself changed, so a
// status, fingerprint or pairing code written meanwhile by others stays.
void save_learned(const SecretaryRuntime& state, const std::string& company, const std::string& app_id,
                  const WebApp& app)
{
    auto saved = secretary::manager_of(*state.secretary)->update_webapp(company, app_id, [&app](WebApp& stored) {
        stored.actions = app.actions;
        stored.inputs = app.inputs;
        stored.skill_version = app.skill_version;
    });
    // The interfaces are refreshed from the stored record, and only after a successful write.
    if (saved)
        channels_api::refresh_channel_capabilities(*state.secretary->connectors, *saved);
}

// After wiring: the manager's identity and contract as the run found them,
// the pairing code and expiry as pairing stored them. A stored manager
// peer stays when the run found none.
void save_wired(const SecretaryRuntime& state, const std::string& company, const std::string& app_id, WebApp& app)
{
    // Decided once, before the update, so that the stored peer is overwritten only by a real one
    // and never by blanks.
    const bool found_peer = !unicode_trim(app.manager_peer).empty();
    auto saved =
        secretary::manager_of(*state.secretary)->update_webapp(company, app_id, [&app, found_peer](WebApp& stored) {
            if (found_peer)
                stored.manager_peer = app.manager_peer;
            stored.manager_name = app.manager_name;
            stored.actions = app.actions;
            stored.inputs = app.inputs;
        });
    if (!saved) {
        // The app is gone: the tail goes on with its own copy.
        channels_api::refresh_channel_capabilities(*state.secretary->connectors, app);
        return;
    }
    // `app` goes on to the summary and the verification, so it takes over the stored values,
    // including a manager peer that was kept because the run found none.
    app.pairing_code = saved->pairing_code;
    app.pairing_expires = saved->pairing_expires;
    app.manager_peer = saved->manager_peer;
    channels_api::refresh_channel_capabilities(*state.secretary->connectors, *saved);
}

}  // namespace

std::string store_summary(const WebApp& app, std::string_view lang, const addonstore::WebappSkillMatch& match)
{
    const auto lists = capability_lists(app);
    // Version "1.2" becomes " v1.2", set right behind the skill name; an empty version adds
    // nothing, not even a space.
    const std::string version = match.version.empty() ? std::string() : " v" + match.version;
    return fmt::format(fmt::runtime(in_language(lang, kStoreSummary)), fmt::arg("title", app.title),
                       fmt::arg("skill", match.name), fmt::arg("version", version),
                       fmt::arg("source", in_language(lang, match.official ? kOfficial : kCommunity)),
                       fmt::arg("kind", kind_label(app, lang)), fmt::arg("actions", lists.actions),
                       fmt::arg("inputs", lists.inputs));
}

boost::asio::awaitable<std::optional<addonstore::WebappSkillMatch>> store_lookup(SecretaryRuntime state,
                                                                                 std::string company, WebApp app,
                                                                                 std::optional<std::string> session_id,
                                                                                 std::string lang)
{
    const Msg msg(lang);
    {
        // The block ends the life of this list before the store is asked, so it is not held across
        // the network waits. A local hit returns from here without any download.
        const auto skills = state.secretary->skills_for_company(company);
        if (auto local = addonstore::find_local_webapp_skill(skills, app.id, app.title, app.url)) {
            post(state, session_id, msg.store_local(local->name));
            co_return local;
        }
    }
    auto match = co_await addonstore::find_webapp_skill(app.id, app.title, app.url);
    if (!match) {
        post(state, session_id, msg.store_miss(app.title));
        co_return std::nullopt;
    }
    // A community skill runs its scripts in the signed-in page of the
    // user's account: only the store's own skills are taken unasked.
    if (!match->official) {
        post(state, session_id,
             msg.store_fallback("`" + match->name + "` is a community skill; only official store skills are "
                                "installed automatically"));
        co_return std::nullopt;
    }
    post(state, session_id, msg.store_found(match->name));
    // A copy is moved into the download, because match->name is still needed for the install and
    // in the returned match.
    std::string item = match->name;
    auto bytes = co_await addonstore::download_store_archive(std::move(item));
    if (!bytes) {
        post(state, session_id, msg.store_fallback(bytes.error().message()));
        co_return std::nullopt;
    }
    auto config = chat::resolve_llm_config(state, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto endpoint = llm::resolve_endpoint(config);
    auto installed = co_await addonstore::install_webapp_skill(state.addons, company, match->name, std::move(*bytes),
                                                               std::move(endpoint));
    // Like the failures above, this one is posted and turned into an empty result, so the caller
    // goes on to learn the app instead of failing the run.
    if (!installed) {
        post(state, session_id, msg.store_fallback(installed.error().message()));
        co_return std::nullopt;
    }
    co_return match;
}

boost::asio::awaitable<void> run_store_tail(SecretaryRuntime state, std::string app_id, WebApp app,
                                            std::optional<session::PipelineSession> session, std::string lang,
                                            addonstore::WebappSkillMatch match, chat::CancelFlag abort_flag)
{
    const std::string company = company_of(state, app_id, app);
    const Msg msg(lang);
    std::optional<std::string> session_id;
    if (session)
        session_id = session->session_id;
    auto publish = [&](const std::vector<session::Todo>& todos) {
        if (session_id)
            session::publish_todos(state, *session_id, todos);
    };

    // The only point at which a stop ends this function early. From here on a stop just skips the
    // verification, and the app still becomes ready.
    if (session::abort_requested(abort_flag)) {
        session::abort_pipeline(state, company, app_id, session_id, msg, nullptr, pipeline_state::kFailed);
        co_return;
    }

    const std::string boss = secretary::manager_of(*state.secretary)->load_for(company).user_mobile;
    const bool wiring = is_social(app) && !boss.empty();
    std::vector<session::Todo> todos{
        session::todo(fmt::format("Analyze {} — discover pages & actions", app.title), "completed", "high"),
        session::todo(fmt::format("Install store skill `{}` — no training needed", match.name), "completed", "high"),
    };
    // Index of the search row if wiring adds it. Two rows exist so far, so search is 2, set-up is
    // 3 and the report is 4; without wiring the report itself is 2.
    const std::size_t search_item = todos.size();
    if (wiring) {
        todos.push_back(session::todo(fmt::format("Find the manager on {} — search {}", app.title, boss), "pending",
                                      "high"));
        todos.push_back(session::todo(
            fmt::format("Set up the manager's confirmed chat & interfaces on {}", app.title), "pending", "medium"));
    }
    todos.push_back(
        session::todo(fmt::format("Report skills to the manager — verify {}", app.title), "pending", "medium"));
    publish(todos);

    // Both results are worked out before they are combined. Written as one || expression, a
    // successful seeding would skip the merge, and the adapter's actions would be missing.
    const bool seeded = seed_recipes_from_skill(*state.secretary, app, match.name) > 0;
    const bool merged = merge_adapter_actions(*state.secretary, app).has_value();
    if (seeded || merged)
        save_learned(state, company, app_id, app);

    if (wiring) {
        set_pipeline(state, company, app_id, pipeline_state::kWiring);
        co_await wire_manager(state, app, todos, search_item, search_item + 1, boss, lang, session_id);
        // Must follow wire_manager and precede the summary, which lists the contract that wiring
        // may have changed.
        save_wired(state, company, app_id, app);
    }

    // Ready is written before the verification, whose outcome alters only the report row and not
    // the app's state.
    set_pipeline(state, company, app_id, pipeline_state::kReady);

    auto& report = todos.back();
    if (session_id) {
        report.status = "in_progress";
        publish(todos);
        session::post_message(state, *session_id, store_summary(app, lang, match));
    }
    if (!session::abort_requested(abort_flag)) {
        auto problem = co_await verify_with_manager(state, app, lang, session_id);
        // An empty `problem` means the verification went through; a set one closes the row as
        // cancelled.
        report.status = problem ? "cancelled" : "completed";
    } else {
        report.status = "cancelled";
    }
    publish(todos);

    // Reached after a stop or a failed verification too. The session is marked idle only after
    // this wait, so the chat shows the run as busy until its work is done.
    co_await pool::ensure_background_session(*state.secretary, company, app_id);
    if (session_id)
        session::session_idle(state, *session_id);
}

}  // namespace pelunox::secretary::pipeline::run
