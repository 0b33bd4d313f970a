/*
 * Runs the skills' loopback HTTP servers, all of them on one background thread. start_embedded
 * binds a port, spawns accept_loop on that thread and registers two callbacks; accept_loop spawns
 * one serve_connection per client, which sends each request through route and, for endpoint calls,
 * call_route. The coroutines and the callbacks share one ServerTask through shared_ptr, so it
 * lives until the last of them lets go. Once the accept loop is spawned, the listener and the
 * connection set belong to the runtime thread, which is why shut_down posts its work there and
 * waits for it.
 */
#include "skills/server/embedded_server.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/media_type.hpp"
#include "core/text/percent.hpp"
#include "http/http_io.hpp"
#include "skills/endpoints.hpp"
#include "skills/server/evaluation.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;

namespace {

// 8 << 20 is 8,388,608 bytes (8 MiB); serve_connection passes it to read_request for every
// request.
constexpr size_t kMaxCallBody = 8u << 20;

using HttpRequest = http::WireRequest;
using HttpResponse = http::WireResponse;

// The thread every embedded server runs on; it lives as long as the process.
struct ServerRuntime {
    http::EventLoop io;
    std::thread::id thread;
    ServerRuntime()
    {
        // Comes before the thread enters run(): at that moment no server has been spawned, so the
        // loop has no work of its own yet.
        io.keep_running();
        std::thread runner([this] { io.run(); });
        // Read before detach(): a detached std::thread reports an empty id, on_runtime_thread
        // would then be false everywhere, and shut_down called on this thread would wait for
        // itself.
        thread = runner.get_id();
        runner.detach();
    }
    bool on_runtime_thread() const { return std::this_thread::get_id() == thread; }
};

// The first call starts the thread. A function-local static is initialised once even when several
// threads arrive together, so there is a single loop.
ServerRuntime& runtime()
{
    static auto* r = new ServerRuntime();  // never destroyed: its thread may outlive main
    return *r;
}

// One running server; touched on the runtime thread only, except `ended`.
struct ServerTask {
    EndpointSkill skill;
    std::vector<std::string> endpoints;
    // Set before accept_loop is spawned, because foreign_caller compares Host and Origin with it.
    std::uint16_t port = 0;
    http::Listener acceptor;
    // Points at the Connection inside each live serve_connection frame; the frame removes its own
    // entry before the Connection is destroyed.
    std::set<http::Connection*> connections;
    // Written by accept_loop and shut_down, read through the registered callback without a lock,
    // hence atomic.
    std::atomic<bool> ended{false};
};

// One lock per skill, so that two starts of it never race.
std::shared_ptr<std::mutex> start_lock(const std::string& key)
{
    // Guards the map only. The caller locks the returned mutex after this one is released, so a
    // slow start of one skill does not hold up another's. Entries stay in the map, so a key gives
    // the same mutex every time.
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard guard(mu);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

// Takes version and keep_alive from the request; serve_connection later reads keep_alive from the
// response to decide whether to wait for another request.
HttpResponse make_response(const HttpRequest& req, unsigned status, std::string_view type, std::string body)
{
    HttpResponse res;
    res.status = status;
    res.version = req.version;
    res.headers.set("Content-Type", std::string(type));
    res.body = std::move(body);
    res.keep_alive = req.keep_alive;
    return res;
}

HttpResponse json_response(const HttpRequest& req, const Json& body)
{
    return make_response(req, 200, "application/json", to_compact_json(body));
}

HttpResponse failure_response(const HttpRequest& req, const std::string& message)
{
    Json body;
    body["ok"] = false;
    body["error"] = message;
    return json_response(req, body);
}

HttpResponse text_response(const HttpRequest& req, unsigned status, std::string text)
{
    return make_response(req, status, "text/plain; charset=utf-8", std::move(text));
}

// An absent header reads as an empty string, so a request without Host matches neither accepted
// name in foreign_caller and is refused.
std::string header_text(const HttpRequest& req, std::string_view name)
{
    return std::string(req.headers.get(name).value_or(""));
}

// Why a request from outside this server's own callers is refused.
std::optional<std::string> foreign_caller(const HttpRequest& req, std::uint16_t port)
{
    std::string suffix = ":" + std::to_string(port);
    std::string host = ascii_lower(header_text(req, "host"));
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix)
        return "this server only answers requests addressed to 127.0.0.1 or localhost";
    // Tested with has() because header_text cannot tell an absent Origin, which is accepted, from
    // an empty one, which is refused.
    if (req.headers.has("origin")) {
        std::string origin = ascii_lower(header_text(req, "origin"));
        if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix)
            return "requests from other web pages are not allowed";
    }
    return std::nullopt;
}

bool json_content_type(const HttpRequest& req) { return is_json_media_type(header_text(req, "content-type")); }

Json health_body(const ServerTask& task)
{
    Json body;
    body["ok"] = true;
    body["skill"] = task.skill.name;
    body["builtin"] = true;
    body["endpoints"] = task.endpoints;
    return body;
}

// `req` may be a reference although this suspends: serve_connection holds the request in its frame
// until the answer is ready.
asio::awaitable<HttpResponse> call_route(const HttpRequest& req, std::shared_ptr<ServerTask> task, std::string name)
{
    if (!json_content_type(req))
        co_return text_response(req, 415, "Expected request with `Content-Type: application/json`");
    Json body;
    try {
        body = Json::parse(*req.body);
    } catch (const std::exception& e) {
        co_return text_response(req, 400, std::string("Failed to parse the request body as JSON: ") + e.what());
    }
    // Reached only by text that Json::parse accepted, so a refusal here comes from the stricter
    // reading and gets 422, not 400. The value parsed here is dropped; `body` is what the call
    // uses.
    if (auto strict = parse_json(*req.body); !strict)
        co_return text_response(req, 422, "Failed to deserialize the JSON body: " + strict.error().message());
    if (std::find(task->endpoints.begin(), task->endpoints.end(), name) == task->endpoints.end())
        co_return failure_response(req, fmt::format("unknown endpoint '{}'", name));
    // ctx and time_limit keep their defaults, so a call over HTTP runs under
    // kDefaultCallTimeLimit.
    CallInputs in;
    in.skill = task->skill;
    in.name = name;
    // A body such as [1,2] leaves both defaults of {}. The presence of "args" decides, not its
    // value: {"args":null,"payload":{"x":1}} passes null.
    if (body.is_object()) {
        if (auto it = body.find("args"); it != body.end())
            in.args = *it;
        else if (auto payload = body.find("payload"); payload != body.end())
            in.args = *payload;
        if (auto it = body.find("session"); it != body.end())
            in.session = *it;
    }
    // Suspends only this coroutine while a worker runs the script; the runtime thread goes on
    // serving other connections and skills.
    Result<Json> result = co_await call_endpoint_blocking(std::move(in));
    if (!result)
        co_return failure_response(req, result.error().message());
    co_return json_response(req, *result);
}

asio::awaitable<HttpResponse> route(const HttpRequest& req, std::shared_ptr<ServerTask> task)
{
    // Comes before any routing, so the health answer is refused to foreign callers too.
    // json_response sets 200, hence the status is changed afterwards.
    if (auto refusal = foreign_caller(req, task->port)) {
        Json body;
        body["ok"] = false;
        body["error"] = *refusal;
        auto res = json_response(req, body);
        res.status = 403;
        co_return res;
    }
    std::string_view target = req.target;
    // Drops the query: "/api/call/x?y=1" gives "/api/call/x". Without a '?' find returns npos and
    // substr keeps the whole target.
    std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view kCallPrefix = "/api/call/";
    if (path == "/") {
        if (req.method != "GET" && req.method != "HEAD")
            co_return text_response(req, 405, "");
        co_return json_response(req, health_body(*task));
    }
    // "/api/call/" and "/api/call/a/b" fall through to 404. The test sees the undecoded path, so
    // "a%2Fb" passes and becomes "a/b", which call_route then looks up in the endpoint list.
    if (path.starts_with(kCallPrefix) && path.size() > kCallPrefix.size() &&
        path.find('/', kCallPrefix.size()) == std::string_view::npos) {
        if (req.method != "POST")
            co_return text_response(req, 405, "");
        co_return co_await call_route(req, task, percent_decode(path.substr(kCallPrefix.size())));
    }
    co_return text_response(req, 404, "");
}

asio::awaitable<void> serve_connection(http::Connection conn, std::shared_ptr<ServerTask> task)
{
    // `conn` is a by-value parameter and lives in the coroutine frame, so its address stays the
    // same until the coroutine ends.
    task->connections.insert(&conn);
    // Erases the pointer on every way out, exceptions included. As a local it is destroyed before
    // the parameter it points to.
    struct Forget {
        ServerTask& task;
        http::Connection* conn;
        ~Forget() { task.connections.erase(conn); }
    } forget{*task, &conn};
    for (;;) {
        auto req = co_await http::read_request(conn, kMaxCallBody);
        if (!req)
            co_return;
        HttpResponse res = co_await route(*req, task);
        auto failed = co_await http::write_response(conn, res);
        if (failed || !res.keep_alive)
            co_return;
    }
}

// One failed accept ends the loop and marks the server as ended; connections already accepted are
// not closed by that.
asio::awaitable<void> accept_loop(std::shared_ptr<ServerTask> task)
{
    for (;;) {
        auto conn = co_await task->acceptor.accept();
        if (!conn)
            break;
        conn->set_no_delay();
        http::spawn(runtime().io.executor(), serve_connection(std::move(*conn), task));
    }
    task->ended = true;
}

// Closes the listener and every open connection, on the runtime thread,
// and returns once that is done.
void shut_down(const std::shared_ptr<ServerTask>& task)
{
    // Runs on the thread that inserts and erases connections, so the set needs no lock.
    auto close_all = [task] {
        if (task->acceptor.valid())
            task->acceptor.close();
        for (auto* conn : task->connections)
            conn->close();
        task->ended = true;
    };
    // Waiting here would block the very thread that has to run the posted work, so it is done
    // directly.
    if (runtime().on_runtime_thread()) {
        close_all();
        return;
    }
    std::promise<void> done;
    // Capturing locals by reference holds because this function does not return before set_value.
    http::post(runtime().io.executor(), [&] {
        close_all();
        done.set_value();
    });
    done.get_future().wait();
}

// Assigns `acceptor` only on success, so start_embedded can try again with the same task.
Result<void> listen_on(http::Listener& acceptor, std::uint16_t port)
{
    auto listener = http::Listener::open(runtime().io.executor(), "127.0.0.1", port);
    if (!listener)
        return fail(listener.error().message);
    acceptor = std::move(*listener);
    return ok();
}

}  // namespace

Result<std::string> start_embedded(const EndpointSkill& skill, std::uint16_t recorded_port)
{
    // Declared before the guard, so the mutex outlives its unlocking. A second starter waits here
    // and then finds the first one's URL.
    auto lock = start_lock(skill.owner_key());
    std::lock_guard serialised(*lock);
    if (auto url = embedded_running_url(skill.owner_key()))
        return *url;
    auto names = endpoint_names(skill.dir);
    if (names.empty())
        return fail(fmt::format("skill '{}' ships no built-in endpoints", skill.name));
    auto task = std::make_shared<ServerTask>();
    task->skill = skill;
    task->endpoints = std::move(names);
    std::uint16_t port = recorded_port;
    // Starts out as an error, so a recorded port that is 0 or outside the service block goes
    // straight to the fresh picks.
    Result<void> bound = fail("no port");
    // This server is the manager's own: its port comes from the services'
    // block, which is closed to the model's processes.
    if (port != 0 && platform::service_ports().contains(port))
        bound = listen_on(task->acceptor, port);
    if (!bound) {
        // A recorded port that another program holds now (or one outside
        // the block) is given up for a fresh one, which the caller records.
        // Another program may take a port between its pick and this bind:
        // a few fresh picks before giving up.
        for (int attempt = 0; attempt < 8 && !bound; ++attempt) {
            // Failing to find any port returns at once; only failed binds use up the attempts.
            port = TRY(platform::find_free_service_port());
            bound = listen_on(task->acceptor, port);
        }
        if (!bound)
            return fail(fmt::format("built-in server bind 127.0.0.1:{} failed: {}", port, bound.error().message()));
    }
    task->port = port;
    http::spawn(runtime().io.executor(), accept_loop(task));
    // An entry left by a server whose task ended is replaced; abort closes
    // whatever it still holds.
    embedded_stop(skill.owner_key());
    // Follows embedded_stop, which would otherwise remove the new entry under the same key. Both
    // callbacks hold the task, keeping it alive while it is registered.
    register_embedded(skill.owner_key(),
                      EmbeddedServer{port, [task] { return task->ended.load(); }, [task] { shut_down(task); }});
    return loopback_url(port);
}

void stop_embedded(const EndpointSkill& skill) { embedded_stop(skill.owner_key()); }

void stop_embedded_in(const std::filesystem::path& skills_dir)
{
    // The newline ends the folder part of the key, so stopping "/a/skills" leaves the servers of
    // "/a/skills2" running.
    std::string prefix = skills_dir.string() + '\n';
    std::vector<std::string> keys;
    // Keys are copied out first and stopped afterwards, so the loop does not walk the registry
    // while entries are being removed.
    with_embedded_registry([&](EmbeddedRegistry& r) {
        for (const auto& [key, entry] : r)
            if (key.starts_with(prefix))
                keys.push_back(key);
    });
    for (const auto& key : keys)
        embedded_stop(key);
}

// A server registered after the keys were collected is not stopped by this call.
void stop_all_embedded()
{
    std::vector<std::string> keys;
    with_embedded_registry([&](EmbeddedRegistry& r) {
        for (const auto& [key, entry] : r)
            keys.push_back(key);
    });
    for (const auto& key : keys)
        embedded_stop(key);
}

}  // namespace pelunox::skills::server
