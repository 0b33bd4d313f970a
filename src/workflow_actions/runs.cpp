#include "workflow_actions/runs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "events/bus.hpp"
#include "stores/session_store.hpp"
#include "workflow_actions/company_scope.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflow_engine/ops.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_actions {

namespace asio = boost::asio;

namespace {

// At most this many threads list the runs folders of one listing.
constexpr std::size_t kMaxListingThreads = 8;

// How often a trigger looks whether its run waits on a question (its end
// wakes it at once).
constexpr std::chrono::milliseconds kQuestionLook{50};

// What a trigger learns of its run while it goes: its id, and its outcome.
struct TriggerWatch {
    std::mutex m;
    std::string run_id;
    std::optional<Result<std::string>> outcome;
};

// The waiting caller's timer, as long as the caller's frame holds it.
struct Waker {
    explicit Waker(asio::steady_timer* t) : timer(t) {}
    std::mutex m;
    asio::steady_timer* timer;
};

// Lets the timer go as the frame that holds it ends.
struct Unhook {
    std::shared_ptr<Waker> waker;
    ~Unhook()
    {
        std::lock_guard lock(waker->m);
        waker->timer = nullptr;
    }
};

// The workflow ids whose agents' sessions a run of `id` can ask in: its
// own and those of the runs nested in it (act.call_workflow nodes and
// workflow interactions of the published versions, as deep as nesting
// goes). A nested run's turns speak in sessions named after the nested
// workflow, so its questions are the triggered run's too.
std::set<std::string> rn_nested_ids(const workflows::WorkflowStore& store, const std::string& workspace,
                                    const std::string& id)
{
    std::set<std::string> ids{id};
    std::vector<std::string> level{id};
    for (unsigned depth = 0; depth < workflow_engine::kMaxDepth && !level.empty(); ++depth) {
        std::vector<std::string> next;
        auto add = [&](const std::string& nested) {
            if (!nested.empty() && ids.insert(nested).second)
                next.push_back(nested);
        };
        for (const std::string& wid : level) {
            auto published = store.get_published(workspace, wid);
            if (!published)
                continue;
            for (const models::Node& node : published->doc.nodes) {
                if (node.kind == "act.call_workflow")
                    add(workflow_engine::node_text(node, "workflow_id"));
                for (const models::NodeInteraction& interaction : node.interactions) {
                    if (!interaction.enabled || interaction.kind != "workflow" || !interaction.config.is_object())
                        continue;
                    auto named = interaction.config.find("workflow_id");
                    if (named != interaction.config.end() && named->is_string())
                        add(named->get<std::string>());
                }
            }
        }
        level = std::move(next);
    }
    return ids;
}

// Whether the session key names an agent's session of one of `ids`
// ("wf:<workflow>:<staff>:<node>").
bool rn_session_of(const std::string& key, const std::set<std::string>& ids)
{
    if (!key.starts_with("wf:"))
        return false;
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return key.size() > 3 + id.size() && key.compare(3, id.size(), id) == 0 && key[3 + id.size()] == ':';
    });
}

// The engine call, holding the engine for as long as the run goes.
asio::awaitable<Result<std::string>> rn_run(EnginePtr engine, std::string workspace, std::string workflow,
                                            std::string trigger, Json input,
                                            std::function<void(const std::string&)> on_started)
{
    auto run = engine->run_triggered(std::move(workspace), std::move(workflow), std::move(trigger), std::move(input),
                                     std::move(on_started));
    co_return co_await std::move(run);
}

// The members a run of the all-workflows listing gains, in compact JSON
// without braces.
std::string rn_labels(const std::string& workspace, const std::string& name)
{
    return "\"workspace\":" + to_compact_json(Json(workspace)) + ",\"workflow_name\":" + to_compact_json(Json(name));
}

// Appends one run of the all-workflows listing with "workspace" and
// "workflow_name" set. A record already naming either member (or holding
// the name anywhere) is rebuilt, so that the member keeps its place;
// anything but an object is listed as it is.
void rn_append_labelled(std::string& body, const std::string& run, const std::string& labels,
                        const std::string& workspace, const std::string& name)
{
    if (!run.starts_with('{')) {
        body += run;
        return;
    }
    if (run.find("\"workspace\":") == std::string::npos && run.find("\"workflow_name\":") == std::string::npos) {
        body.append(run, 0, run.size() - 1);
        if (run.size() > 2)
            body += ',';
        body += labels;
        body += '}';
        return;
    }
    Json doc = Json::parse(run);
    doc["workspace"] = workspace;
    doc["workflow_name"] = name;
    body += to_compact_json(doc);
}

// The runs of every workflow of `ids`, in their order. A cold listing reads
// and parses every run file, so many folders are listed by a few threads
// at once; a few folders stay on the caller's thread.
std::vector<std::vector<workflows::ListedRunPtr>> rn_list_folders(const workflows::WorkflowStore& store,
                                                                  const std::vector<const std::string*>& ids)
{
    std::vector<std::vector<workflows::ListedRunPtr>> lists(ids.size());
    constexpr std::size_t kFoldersPerThread = 8;
    const std::size_t threads = std::min<std::size_t>({kMaxListingThreads,
                                                       std::max(1u, std::thread::hardware_concurrency()),
                                                       ids.size() / kFoldersPerThread});
    if (threads <= 1) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            lists[i] = store.list_run_texts(*ids[i]);
        return lists;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(threads);
    auto work = [&](std::size_t worker) {
        try {
            for (std::size_t i = next++; i < ids.size(); i = next++)
                lists[i] = store.list_run_texts(*ids[i]);
        } catch (...) {
            failures[worker] = std::current_exception();
            next = ids.size();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t worker = 1; worker < threads; ++worker)
            helpers.emplace_back(work, worker);
        work(0);
    }
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return lists;
}

}  // namespace

RunRequest run_request(const Json& body)
{
    RunRequest request;
    if (!body.is_object())
        return request;
    if (auto t = body.find("trigger"); t != body.end() && t->is_string())
        request.trigger = t->get<std::string>();
    if (auto i = body.find("input"); i != body.end())
        request.input = *i;
    return request;
}

Result<std::shared_ptr<RunDone>> start_run(const workflow_engine::StartedEngine& started, std::string workspace,
                                           std::string workflow, std::string trigger, Json input,
                                           std::function<void(const std::string&)> on_started)
{
    Result<EnginePtr> engine = running_engine(started);
    if (!engine)
        return tl::unexpected(std::move(engine.error()));
    auto done = std::make_shared<RunDone>();
    auto executor = (*engine)->services().executor;
    asio::co_spawn(executor,
                   rn_run(std::move(*engine), std::move(workspace), std::move(workflow), std::move(trigger),
                          std::move(input), std::move(on_started)),
                   [done](std::exception_ptr failure, Result<std::string> outcome) {
                       if (failure)
                           outcome = fail("the workflow run failed unexpectedly");
                       done->send(std::move(outcome));
                   });
    return done;
}

asio::awaitable<Result<std::vector<std::string>>>
dry_run_workflow(ActionHandle app, std::string workspace, std::string company, std::string id, RunRequest request)
{
    if (!single_names(workspace, id))
        co_return fail(ErrorKind::NotFound, "draft not found");
    if (auto admitted = company_guard(app, workspace, company); !admitted)
        co_return tl::unexpected(std::move(admitted.error()));
    Result<EnginePtr> engine = running_engine(app);
    if (!engine)
        co_return tl::unexpected(std::move(engine.error()));
    std::optional<models::Workflow> draft = (*engine)->store().get_draft(workspace, id);
    if (!draft)
        co_return fail(ErrorKind::NotFound, "draft not found");
    EnginePtr held = std::move(*engine);
    auto simulation = held->dry_run(std::move(request.input), std::move(workspace), std::move(*draft),
                                    std::move(request.trigger));
    auto trace = co_await std::move(simulation);
    if (!trace)
        co_return fail(ErrorKind::Invalid, trace.error().message());
    co_return std::move(*trace);
}

asio::awaitable<Result<TriggeredRun>> trigger_workflow(ActionHandle app, std::string workspace, std::string company,
                                                       std::string id, RunRequest request)
{
    if (!workflows::is_single_name(workspace))
        co_return refuse_name("workspace id", workspace);
    if (!workflows::is_single_name(id))
        co_return refuse_name("workflow id", id);
    if (auto admitted = company_guard(app, workspace, company); !admitted)
        co_return tl::unexpected(std::move(admitted.error()));
    // The questions of the run's agents' turns come on the global channel,
    // from the sessions whose routing keys the engine names after the
    // workflow (or the nested workflow) the turn belongs to; subscribed
    // before the run starts so that none is missed.
    events::Receiver asked = events::subscribe_global(app.events);
    const std::set<std::string> asking_workflows = rn_nested_ids(workflow_store(app), workspace, id);
    auto watch = std::make_shared<TriggerWatch>();
    auto started = start_run(engine_slot(app), std::move(workspace), std::move(id), std::move(request.trigger),
                             std::move(request.input), [watch](const std::string& run_id) {
                                 std::lock_guard lock(watch->m);
                                 watch->run_id = run_id;
                             });
    if (!started)
        co_return tl::unexpected(std::move(started.error()));
    std::shared_ptr<RunDone> done = std::move(*started);
    // The run may end after this caller stopped waiting and its loop is
    // gone: the run's callback reaches the timer only while this frame
    // holds it, and never keeps it (nor its loop) alive.
    asio::steady_timer wake(co_await asio::this_coro::executor);
    auto waker = std::make_shared<Waker>(&wake);
    const Unhook unhook{waker};
    done->async_wait([watch, waker](Result<std::string> outcome) {
        {
            std::lock_guard lock(watch->m);
            watch->outcome = std::move(outcome);
        }
        std::lock_guard lock(waker->m);
        if (waker->timer)
            asio::post(waker->timer->get_executor(), [waker] {
                std::lock_guard lock(waker->m);
                if (waker->timer)
                    waker->timer->cancel();
            });
    });
    std::optional<Result<std::string>> ended;
    while (true) {
        std::string run_id;
        {
            std::lock_guard lock(watch->m);
            ended = std::move(watch->outcome);
            run_id = watch->run_id;
        }
        if (ended)
            break;
        while (auto e = asked.try_next()) {
            if (e->type != "question.asked" || !e->data.is_object())
                continue;
            auto sid = e->data.find("session_id");
            if (sid == e->data.end() || !sid->is_string())
                continue;
            std::optional<std::string> key = app.sessions().lock()->key_of(sid->get_ref<const std::string&>());
            if (!key || !rn_session_of(*key, asking_workflows))
                continue;
            // Nobody may be there to answer before the request's deadline:
            // the caller is told now which question the run waits on. The
            // run's id is looked up again: the run may have started (and
            // its turn asked) since it was last read. A question from before
            // the run started is another run's.
            if (run_id.empty()) {
                std::lock_guard lock(watch->m);
                run_id = watch->run_id;
            }
            if (!run_id.empty()) {
                Json question = Json::object();
                question["session_id"] = *sid;
                question["request_id"] = e->data.value("request_id", std::string());
                question["question"] = e->data.value("question", std::string());
                co_return TriggeredRun{std::move(run_id), std::move(question)};
            }
        }
        wake.expires_after(kQuestionLook);
        boost::system::error_code ec;
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // A caller that stopped waiting leaves the run going on its own.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return TriggeredRun{std::move(run_id), std::nullopt};
    }
    Result<std::string> outcome = std::move(*ended);
    if (!outcome) {
        // A run the disk could not take is the system's failure, not the
        // caller's.
        const bool unstored = outcome.error().message().starts_with(workflow_engine::kRunNotStored);
        co_return fail(unstored ? ErrorKind::Failed : ErrorKind::Invalid, outcome.error().message());
    }
    co_return TriggeredRun{std::move(*outcome), std::nullopt};
}

std::string list_runs_body(const ActionHandle& app, const std::optional<std::string>& workflow_id)
{
    workflows::WorkflowStore store = workflow_store(app);
    // The runs of each workflow, with the workspace and name they are
    // labelled with in the all-workflows form; the body is sized before
    // it is written (it can run to many megabytes).
    struct Listed {
        const std::string* workspace = nullptr;
        const std::string* name = nullptr;
        std::vector<workflows::ListedRunPtr> runs;
    };
    std::vector<Listed> lists;
    std::vector<std::pair<std::string, models::PublishedWorkflow>> published;
    if (workflow_id && !workflow_id->empty()) {
        lists.push_back({nullptr, nullptr, store.list_run_texts(*workflow_id)});
    } else {
        published = store.all_published();
        std::vector<const std::string*> ids;
        for (const auto& [workspace, wf] : published)
            ids.push_back(&wf.doc.id);
        auto runs = rn_list_folders(store, ids);
        for (std::size_t i = 0; i < published.size(); ++i)
            lists.push_back({&published[i].first, &published[i].second.doc.name, std::move(runs[i])});
    }
    std::size_t size = 16;
    for (const Listed& list : lists) {
        const std::size_t labels = list.workspace ? 40 + list.workspace->size() + list.name->size() : 0;
        for (const workflows::ListedRunPtr& run : list.runs)
            size += run->json.size() + 1 + labels;
    }
    std::string body;
    body.reserve(size);
    body += "{\"runs\":[";
    bool first = true;
    for (const Listed& list : lists) {
        const std::string labels = list.workspace ? rn_labels(*list.workspace, *list.name) : std::string();
        for (const workflows::ListedRunPtr& run : list.runs) {
            if (!first)
                body += ',';
            first = false;
            if (list.workspace)
                rn_append_labelled(body, run->json, labels, *list.workspace, *list.name);
            else
                body += run->json;
        }
    }
    body += "]}";
    return body;
}

std::optional<Json> read_run(const ActionHandle& app, const std::string& workflow_id, const std::string& run_id)
{
    if (!single_names(workflow_id, run_id))
        return std::nullopt;
    auto run = workflow_store(app).get_run(workflow_id, run_id);
    if (!run)
        return std::nullopt;
    return run->to_json();
}

std::string read_run_report(const ActionHandle& app, const std::string& workflow_id, const std::string& run_id)
{
    if (!single_names(workflow_id, run_id))
        return {};
    return workflow_store(app).get_report(workflow_id, run_id);
}

}  // namespace pelunox::workflow_actions
