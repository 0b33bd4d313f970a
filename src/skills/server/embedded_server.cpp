#include "skills/server/embedded_server.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "skills/endpoints.hpp"
#include "skills/server/evaluation.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxCallBody = 8u << 20;

using HttpRequest = bhttp::request<bhttp::string_body>;
using HttpResponse = bhttp::response<bhttp::string_body>;

// The thread every embedded server runs on; it lives as long as the process.
struct ServerRuntime {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
    ServerRuntime()
    {
        std::thread([this] { io.run(); }).detach();
    }
};

ServerRuntime& runtime()
{
    static auto* r = new ServerRuntime();  // never destroyed: its thread may outlive main
    return *r;
}

// One running server; touched on the runtime thread only, except `ended`.
struct ServerTask {
    EndpointSkill skill;
    std::vector<std::string> endpoints;
    std::uint16_t port = 0;
    tcp::acceptor acceptor{runtime().io};
    std::set<beast::tcp_stream*> connections;
    std::atomic<bool> ended{false};
};

// One lock per skill, so that two starts of it never race.
std::shared_ptr<std::mutex> start_lock(const std::string& key)
{
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard guard(mu);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

HttpResponse make_response(const HttpRequest& req, bhttp::status status, std::string_view type, std::string body)
{
    HttpResponse res{status, req.version()};
    res.set(bhttp::field::content_type, type);
    res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

HttpResponse json_response(const HttpRequest& req, const Json& body)
{
    return make_response(req, bhttp::status::ok, "application/json", to_compact_json(body));
}

HttpResponse failure_response(const HttpRequest& req, const std::string& message)
{
    Json body;
    body["ok"] = false;
    body["error"] = message;
    return json_response(req, body);
}

HttpResponse text_response(const HttpRequest& req, bhttp::status status, std::string text)
{
    return make_response(req, status, "text/plain; charset=utf-8", std::move(text));
}

std::string header_text(const HttpRequest& req, bhttp::field field)
{
    auto it = req.find(field);
    return it == req.end() ? std::string() : std::string(it->value().data(), it->value().size());
}

// Why a request from outside this server's own callers is refused.
std::optional<std::string> foreign_caller(const HttpRequest& req, std::uint16_t port)
{
    std::string suffix = ":" + std::to_string(port);
    std::string host = ascii_lower(header_text(req, bhttp::field::host));
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix)
        return "this server only answers requests addressed to 127.0.0.1 or localhost";
    if (req.find(bhttp::field::origin) != req.end()) {
        std::string origin = ascii_lower(header_text(req, bhttp::field::origin));
        if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix)
            return "requests from other web pages are not allowed";
    }
    return std::nullopt;
}

bool json_content_type(const HttpRequest& req)
{
    std::string type = ascii_lower(header_text(req, bhttp::field::content_type));
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

std::string percent_decode(std::string_view s)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Json health_body(const ServerTask& task)
{
    Json body;
    body["ok"] = true;
    body["skill"] = task.skill.name;
    body["builtin"] = true;
    body["endpoints"] = task.endpoints;
    return body;
}

asio::awaitable<HttpResponse> call_route(const HttpRequest& req, std::shared_ptr<ServerTask> task, std::string name)
{
    if (!json_content_type(req))
        co_return text_response(req, bhttp::status::unsupported_media_type,
                                "Expected request with `Content-Type: application/json`");
    Json body;
    try {
        body = Json::parse(req.body());
    } catch (const std::exception& e) {
        co_return text_response(req, bhttp::status::bad_request,
                                std::string("Failed to parse the request body as JSON: ") + e.what());
    }
    if (auto strict = parse_json(req.body()); !strict)
        co_return text_response(req, bhttp::status::unprocessable_entity,
                                "Failed to deserialize the JSON body: " + strict.error().message());
    if (std::find(task->endpoints.begin(), task->endpoints.end(), name) == task->endpoints.end())
        co_return failure_response(req, fmt::format("unknown endpoint '{}'", name));
    CallInputs in;
    in.skill = task->skill;
    in.name = name;
    if (body.is_object()) {
        if (auto it = body.find("args"); it != body.end())
            in.args = *it;
        else if (auto payload = body.find("payload"); payload != body.end())
            in.args = *payload;
        if (auto it = body.find("session"); it != body.end())
            in.session = *it;
    }
    Result<Json> result = co_await call_endpoint_blocking(std::move(in));
    if (!result)
        co_return failure_response(req, result.error().message());
    co_return json_response(req, *result);
}

asio::awaitable<HttpResponse> route(const HttpRequest& req, std::shared_ptr<ServerTask> task)
{
    if (auto refusal = foreign_caller(req, task->port)) {
        Json body;
        body["ok"] = false;
        body["error"] = *refusal;
        auto res = json_response(req, body);
        res.result(bhttp::status::forbidden);
        co_return res;
    }
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view kCallPrefix = "/api/call/";
    if (path == "/") {
        if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head)
            co_return text_response(req, bhttp::status::method_not_allowed, "");
        co_return json_response(req, health_body(*task));
    }
    if (path.starts_with(kCallPrefix) && path.size() > kCallPrefix.size()
        && path.find('/', kCallPrefix.size()) == std::string_view::npos) {
        if (req.method() != bhttp::verb::post)
            co_return text_response(req, bhttp::status::method_not_allowed, "");
        co_return co_await call_route(req, task, percent_decode(path.substr(kCallPrefix.size())));
    }
    co_return text_response(req, bhttp::status::not_found, "");
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ServerTask> task)
{
    beast::tcp_stream stream(std::move(socket));
    task->connections.insert(&stream);
    struct Forget {
        ServerTask& task;
        beast::tcp_stream* stream;
        ~Forget() { task.connections.erase(stream); }
    } forget{*task, &stream};
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kMaxCallBody);
        auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        HttpRequest req = parser.release();
        HttpResponse res = co_await route(req, task);
        auto [wec, written] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wec || !res.keep_alive())
            co_return;
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerTask> task)
{
    for (;;) {
        auto [ec, socket] = co_await task->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec)
            break;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(runtime().io, serve_connection(std::move(socket), task), asio::detached);
    }
    task->ended = true;
}

// Closes the listener and every open connection, on the runtime thread,
// and returns once that is done.
void shut_down(const std::shared_ptr<ServerTask>& task)
{
    auto close_all = [task] {
        boost::system::error_code ignored;
        task->acceptor.close(ignored);
        for (auto* stream : task->connections)
            stream->socket().close(ignored);
        task->ended = true;
    };
    if (runtime().io.get_executor().running_in_this_thread()) {
        close_all();
        return;
    }
    std::promise<void> done;
    asio::post(runtime().io, [&] {
        close_all();
        done.set_value();
    });
    done.get_future().wait();
}

Result<void> listen_on(tcp::acceptor& acceptor, std::uint16_t port)
{
    boost::system::error_code ec;
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(at, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return fail(ec.message());
    }
    return ok();
}

}  // namespace

Result<std::string> start_embedded(const EndpointSkill& skill, std::uint16_t recorded_port)
{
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
    Result<void> bound = fail("no port");
    if (port != 0)
        bound = listen_on(task->acceptor, port);
    if (!bound) {
        // A recorded port that another program holds now is given up for a
        // fresh one, which the caller records.
        port = TRY(find_free_port());
        bound = listen_on(task->acceptor, port);
        if (!bound)
            return fail(fmt::format("built-in server bind 127.0.0.1:{} failed: {}", port, bound.error().message()));
    }
    task->port = port;
    asio::co_spawn(runtime().io, accept_loop(task), asio::detached);
    // An entry left by a server whose task ended is replaced; abort closes
    // whatever it still holds.
    embedded_stop(skill.owner_key());
    register_embedded(skill.owner_key(),
                      EmbeddedServer{port, [task] { return task->ended.load(); }, [task] { shut_down(task); }});
    return loopback_url(port);
}

void stop_embedded(const EndpointSkill& skill) { embedded_stop(skill.owner_key()); }

void stop_embedded_in(const std::filesystem::path& skills_dir)
{
    std::string prefix = skills_dir.string() + '\n';
    std::vector<std::string> keys;
    with_embedded_registry([&](EmbeddedRegistry& r) {
        for (const auto& [key, entry] : r)
            if (key.starts_with(prefix))
                keys.push_back(key);
    });
    for (const auto& key : keys)
        embedded_stop(key);
}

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
