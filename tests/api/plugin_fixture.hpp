/*
 * Sets up the whole application in a temporary data folder and lets a test talk to it over HTTP.
 * The constructor works in a fixed order: plugin folders are written, the manager reads them, the
 * app receives that manager, the router is built and perhaps altered, and the server takes the
 * router over. Tests then send requests to the server's port, or use the shared manager and app
 * directly to arrange and inspect state. Destruction ends the event streams first, then the
 * server, then the plugins.
 */
#pragma once
// The application's router on a test server with a real plugin manager over
// plugin folders written before it starts. The plugin "echo" is a python3
// service that answers every request with what it received (method, path
// with query, content type, body); "/created" answers 201 with a Location
// and a plain-text body.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "plugins/manager.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

namespace pelunox::test {

// With HTTP/1.1 the connection stays open after a reply, so the body is read in full and
// Content-Length is sent even for short answers. Methods without a do_ name, such as HEAD or
// PURGE, get a 501 from Python's base class.
inline constexpr const char* kEchoService = R"PY(import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
port = int(args[args.index('--port') + 1])


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *a):
        pass

    def reply(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n).decode() if n else ''
        if self.path == '/created':
            raw = b'made'
            self.send_response(201)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Location', '/elsewhere')
        else:
            raw = json.dumps({'method': self.command, 'path': self.path,
                              'content_type': self.headers.get('Content-Type'), 'body': body}).encode()
            self.send_response(200)
            self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = reply


ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

// A plugin folder under <data>/config/plugins; runtime "python" runs the
// echo service, "none" has no service.
inline std::filesystem::path write_plugin(const std::filesystem::path& plugins_dir, const std::string& name,
                                          const std::string& alias = {}, const std::string& runtime = "python")
{
    auto dir = plugins_dir / name;
    Json px = Json::object();
    px["runtime"] = Json{{"type", runtime}, {"entry", runtime == "none" ? "" : "service.py"}};
    // Without an alias the key is left out of the manifest rather than stored as an empty text.
    if (!alias.empty())
        px["api_alias"] = alias;
    Json m = Json::object();
    m["name"] = name;
    m["version"] = "1.0.0";
    m["pelunox"] = px;
    write_text(dir / ".claude-plugin" / "plugin.json", m.dump());
    if (runtime != "none") {
        write_text(dir / "service.py", kEchoService);
        // A setup script that succeeds at once and changes nothing.
        write_text(dir / "setup.sh", "true\n");
    }
    return dir;
}

// Members are destroyed in reverse order, so the data folder outlives everything that uses it, and
// state_io outlives the state holding its executor.
struct PluginApi {
    TempDataDir dir;
    std::shared_ptr<plugins::PluginManager> manager;
    boost::asio::io_context state_io;
    std::shared_ptr<app::AppState> app;
    std::optional<api::ApiState> state;
    std::unique_ptr<TestServer> server;

    // `prepare` writes plugin folders before the manager reads them.
    // `adjust` changes the router before the server starts.
    explicit PluginApi(const std::function<void(const std::filesystem::path& plugins_dir)>& prepare = nullptr,
                       const std::function<void(api::Router&)>& adjust = nullptr)
    {
        if (prepare)
            prepare(dir.path / "config" / "plugins");
        manager = plugins::PluginManager::create(dir.path);
        app = test::plugged_app(dir.path);
        // The app and the fixture share one manager, so a test's direct calls act on the same
        // plugins that the routes see.
        app->plugins->set(manager);
        state = api::ApiState::create(app, state_io.get_executor());
        auto r = api::router(*state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        // This is the last chance to change the router, since it is moved into the server next.
        if (adjust)
            adjust(*r);
        server = std::make_unique<TestServer>(std::move(*r));
    }
    ~PluginApi()
    {
        events::end_streams(app->events);
        server.reset();
        // Comes after the server is gone, so that no late request can start a service again.
        manager->shutdown_all();
    }

    HttpResult call(const std::string& method, const std::string& target, const std::string& body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {})
    {
        // A body without a type is sent as JSON. The name is compared without regard to case, so a
        // given "content-type" is not doubled, and a request without a body gets no type.
        if (!body.empty() && std::none_of(headers.begin(), headers.end(),
                                          [](auto& h) { return iequals_ascii(h.first, "content-type"); }))
            headers.emplace_back("Content-Type", "application/json");
        return http_call(server->port, method, target, headers, body);
    }
    Json json(const std::string& method, const std::string& target, const std::string& body = {},
              std::vector<std::pair<std::string, std::string>> headers = {})
    {
        // The status is dropped here, and a body that is not JSON becomes a null value.
        auto v = parse_json(call(method, target, body, std::move(headers)).body);
        return v ? *v : Json();
    }

    static bool iequals_ascii(const std::string& a, const std::string& b)
    {
        // The sizes are compared first because std::equal reads as many characters from b as a
        // has. The casts matter because std::tolower is undefined for negative char values.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }
};

}  // namespace pelunox::test
