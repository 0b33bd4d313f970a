#include "api/serve.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/core_routes.hpp"
#include "api/listener.hpp"
#include "api/plugins/plugins_routes.hpp"
#include "api/remote/remote_mode.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "api/static_files.hpp"
#include "app/app_state.hpp"
#include "core/log_file.hpp"
#include "mcp/manager.hpp"
#include "platform/backend_error.hpp"
#include "platform/netif.hpp"
#include "plugins/manager.hpp"
#include "protect/protect.hpp"

namespace pelunox::api {

namespace {
// Plain on a terminal, log lines in manager.log.
void say(const std::string& text) { log::message(text, log::Level::Info, true); }
void complain(const std::string& text) { log::message(text, log::Level::Warn, false); }
// Holds the manager for as long as the pass runs.
asio::awaitable<void> connect_mcp_servers(std::shared_ptr<mcp::McpManager> manager)
{
    co_await manager->ensure_connected();
}
}  // namespace

std::optional<std::string> server_password()
{
    const char* pw = std::getenv("PELUNOX_SERVER_PASSWORD");
    if (!pw || !*pw)
        return std::nullopt;
    return std::string(pw);
}

std::optional<std::string> refuse_open_bind(const std::string& host, const std::optional<std::string>& password)
{
    if (password || platform::is_loopback(host))
        return std::nullopt;
    return fmt::format("pelunox: refusing to serve the API on {} without a password — it runs commands and reads "
                       "files on this machine. Set PELUNOX_SERVER_PASSWORD to serve beyond this machine, or use "
                       "--hostname 127.0.0.1.\n",
                       host);
}

namespace {

// The program that listens on [::1]:port (its name and pid), read from
// /proc; empty when it cannot be told.
std::string v6_loopback_holder(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp6");
    std::string line;
    std::string wanted = fmt::format("00000000000000000000000001000000:{:04X}", port);
    std::string inode;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node))
            continue;
        if (local == wanted && state == "0A") {
            inode = node;
            break;
        }
    }
    if (inode.empty())
        return {};
    std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fec;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fec)) {
            std::error_code lec;
            if (std::filesystem::read_symlink(fd.path(), lec).string() == target) {
                std::ifstream comm(proc.path() / "comm");
                std::string program;
                std::getline(comm, program);
                return fmt::format("{} (pid {})", program.empty() ? "a program" : program, name);
            }
        }
    }
    return {};
}

// The listeners of "host:port", announced on standard output; nothing (with
// the failure recorded and written) when they cannot be bound. The failure
// names the manager lock of `data_dir`. On 127.0.0.1 the manager takes
// [::1] on the same port too, so that "localhost", whichever address a
// client takes for it, reaches the manager or nothing; another program
// holding it there keeps the manager from starting. A machine without IPv6
// has no [::1] to take.
std::optional<std::vector<asio::ip::tcp::acceptor>>
open_listener(const asio::any_io_executor& ex, const ServeOptions& o, const std::filesystem::path& data_dir)
{
    auto address = fmt::format("{}:{}", o.host, o.port);
    auto listener = bind_listener(ex, o.host, o.port);
    if (!listener) {
        auto err = listener.error().to_string();
        platform::set_backend_error(fmt::format(
            "The PeluNox backend could not bind {}: {}. Another PeluNox (or another program) is probably using port "
            "{} — close it or run `pelunox stop`, then start PeluNox again.",
            address, err, o.port));
        complain(fmt::format(
            "PeluNox API FAILED to bind {}: {}. The app is running WITHOUT its backend — login, providers and most "
            "features will report network errors. Another PeluNox process probably owns :{} (see {}); stop it "
            "(`pelunox stop`) and restart the app.\n",
            address, err, o.port, (data_dir / "manager.lock").string()));
        return std::nullopt;
    }
    std::vector<asio::ip::tcp::acceptor> listeners;
    auto bound_port = listener->local_endpoint().port();
    listeners.push_back(std::move(*listener));
    if (o.host == "127.0.0.1") {
        boost::system::error_code ec;
        asio::ip::tcp::acceptor v6(ex);
        asio::ip::tcp::endpoint ep(asio::ip::address_v6::loopback(), bound_port);
        v6.open(ep.protocol(), ec);
        if (!ec)
            v6.set_option(asio::ip::v6_only(true), ec);
        if (!ec)
            v6.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            v6.bind(ep, ec);
        if (!ec)
            v6.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) {
            listeners.push_back(std::move(v6));
        } else if (ec == asio::error::address_in_use) {
            auto holder = v6_loopback_holder(bound_port);
            auto text = fmt::format(
                "PeluNox will not serve on :{}: {} listens on [::1]:{}, where a browser that opens "
                "localhost:{} would find it instead of PeluNox. Stop that program, or start PeluNox on another "
                "port (--port).",
                bound_port, holder.empty() ? "another program" : holder, bound_port, bound_port);
            platform::set_backend_error(text);
            complain(text + "\n");
            return std::nullopt;
        }
    }
    if (platform::is_wildcard(o.host)) {
        std::string text = fmt::format("PeluNox API listening on {} (all interfaces):\n  http://127.0.0.1:{}\n", address,
                                       o.port);
        for (const auto& url : platform::http_urls(o.port))
            text += "  " + url + "\n";
        say(text);
    } else {
        say(fmt::format("PeluNox API listening on http://{}\n", address));
    }
    return listeners;
}

// Accepts on every listener until one of them ends.
Awaitable<Result<void>> serve_all(std::vector<asio::ip::tcp::acceptor>& listeners,
                                  std::shared_ptr<const ApiService> service)
{
    using namespace asio::experimental::awaitable_operators;
    if (listeners.size() == 1)
        co_return co_await serve_connections(listeners[0], service);
    auto ended = co_await (serve_connections(listeners[0], service) || serve_connections(listeners[1], service));
    co_return ended.index() == 0 ? std::get<0>(ended) : std::get<1>(ended);
}

// The checks of a role's requests, with the user's credential, which every
// manager has; nothing (with the failure recorded and written) when the
// credential can be neither read nor made.
std::optional<SecurityOptions> security_of(const ServeOptions& o)
{
    SecurityOptions security;
    security.port = o.port;
    security.password = o.password;
    security.extra_origins = o.extra_origins;
    auto token = protect::api_token();
    if (!token) {
        auto text =
            fmt::format("PeluNox cannot serve its API without the user's credential: {}", token.error().to_string());
        platform::set_backend_error(text);
        complain(text + "\n");
        return std::nullopt;
    }
    security.token = std::move(*token);
    return security;
}

// The same with the plugins' tokens of the state known, which reach only
// their own plugin's routes.
std::optional<SecurityOptions> security_of(const ServeOptions& o, const ApiState& state)
{
    auto security = security_of(o);
    if (security)
        security->is_plugin_token = [slot = state.app->plugins](std::string_view token) {
            auto manager = slot->get();
            return manager && manager->entry_for_token(token) != nullptr;
        };
    return security;
}

// The configured MCP servers connect in the background, one after the
// other; the task outlives the server.
void connect_mcp(const ApiState& state, const asio::any_io_executor& ex)
{
    if (state.app->mcp)
        asio::co_spawn(ex, connect_mcp_servers(state.app->mcp), asio::detached);
}

// The routes of the state with the web UI folder behind them; nothing (with
// the failure recorded and written) when they cannot be built.
std::optional<Router> routes_of(const ApiState& state, const ServeOptions& o)
{
    state.app->local_api_base.set(fmt::format("http://127.0.0.1:{}", o.port));
    auto router = api::router(state);
    if (!router) {
        auto address = fmt::format("{}:{}", o.host, o.port);
        auto msg =
            fmt::format("The PeluNox backend on {} stopped unexpectedly: {}", address, router.error().to_string());
        platform::set_backend_error(msg);
        complain(
            fmt::format("PeluNox API server on {} stopped unexpectedly: {}\n", address, router.error().to_string()));
        return std::nullopt;
    }
    if (o.dist)
        router->set_fallback(plugins::api_then_ui(router->fallback(), static_files(*o.dist)));
    else if (o.serves_interface)
        router->set_fallback(plugins::api_then_ui(router->fallback(), missing_interface()));
    return std::move(*router);
}

void report_end(const Result<void>& served, const ServeOptions& o)
{
    if (served)
        return;
    auto address = fmt::format("{}:{}", o.host, o.port);
    auto err = served.error().to_string();
    platform::set_backend_error(fmt::format("The PeluNox backend on {} stopped unexpectedly: {}", address, err));
    complain(fmt::format("PeluNox API server on {} stopped unexpectedly: {}\n", address, err));
}

// Refuses an open bind without a password; true when it refused.
bool refused(const ServeOptions& o)
{
    auto refusal = refuse_open_bind(o.host, o.password);
    if (!refusal)
        return false;
    platform::set_backend_error(std::string(refusal->substr(0, refusal->size() - 1)));
    complain(*refusal);
    return true;
}

}  // namespace

asio::awaitable<void> serve(ApiState state, ServeOptions o)
{
    auto ex = co_await asio::this_coro::executor;
    connect_mcp(state, ex);
    if (refused(o))
        co_return;
    auto router = routes_of(state, o);
    if (!router)
        co_return;
    auto security = security_of(o, state);
    if (!security)
        co_return;
    auto listener = open_listener(ex, o, state.app->data_dir);
    if (!listener)
        co_return;
    if (o.on_listening)
        o.on_listening();
    auto service = std::make_shared<const ApiService>(std::move(*router), std::move(*security),
                                                      remote::remote_mode_mw(state), o.gate);
    report_end(co_await serve_all(*listener, service), o);
}

namespace {
// How long a role that serves while building waits for a first request
// before it builds its state anyway.
constexpr auto kBuildUnasked = std::chrono::milliseconds(20);
}  // namespace

asio::awaitable<bool> serve_while_building(std::string role, std::filesystem::path data_dir,
                                           std::function<asio::awaitable<ApiState>()> build, ServeOptions o)
{
    if (refused(o))
        co_return false;
    auto security = security_of(o);
    if (!security)
        co_return false;
    auto ex = co_await asio::this_coro::executor;
    auto listener = open_listener(ex, o, data_dir);
    if (!listener)
        co_return false;
    // The state is built once the first health answer has been sent, once a
    // request waits for it, or a moment after the listener is up when
    // neither comes: started beside the first answer, the build takes the
    // threads (and the memory map's lock) that sending and closing it need,
    // and on a busy machine delays it by more than the answer takes.
    auto wanted = std::make_shared<StartGate>();
    Router health;
    (void)health.add(RouteMethod::Get, "/api/health", SyncHandler([role, wanted](Request&) {
                         auto answer = health_of(role);
                         answer.until_sent =
                             std::shared_ptr<const void>(wanted.get(), [wanted](const void*) { wanted->open(); });
                         return answer;
                     }));
    auto built = std::make_shared<StartGate>();
    auto slot = std::make_shared<ServiceSlot>();
    auto stand_in = ApiService::stand_in(std::move(health), *security, built, slot, wanted, o.early_answer);
    auto unasked = std::make_shared<asio::steady_timer>(ex, kBuildUnasked);
    unasked->async_wait([unasked, wanted](const boost::system::error_code&) { wanted->open(); });
    // Builds the state and its routes while the stand-in answers; ends only
    // when that fails (an exception is handed back, not thrown, so that the
    // listener ends with it).
    auto finish = [&]() -> asio::awaitable<std::exception_ptr> {
        try {
            co_await wanted->wait();
            auto state = co_await build();
            connect_mcp(state, ex);
            auto router = routes_of(state, o);
            if (!router)
                co_return nullptr;
            auto checks = *security;
            checks.is_plugin_token = [plugins = state.app->plugins](std::string_view token) {
                auto manager = plugins->get();
                return manager && manager->entry_for_token(token) != nullptr;
            };
            slot->set(std::make_shared<const ApiService>(std::move(*router), std::move(checks),
                                                         remote::remote_mode_mw(state), o.gate));
            built->open();
            if (o.on_listening)
                o.on_listening();
        } catch (...) {
            co_return std::current_exception();
        }
        asio::steady_timer never(ex, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return nullptr;
    };
    using namespace asio::experimental::awaitable_operators;
    auto ended = co_await (serve_all(*listener, stand_in) || finish());
    if (ended.index() == 0)
        report_end(std::get<0>(ended), o);
    else if (auto failure = std::get<1>(ended))
        std::rethrow_exception(failure);
    co_return true;
}

}  // namespace pelunox::api
