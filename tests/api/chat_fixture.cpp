#include "api/chat_fixture.hpp"

#include <chrono>
#include <csignal>
#include <thread>

namespace pelunox::test {

ChatApi::ChatApi(api::SecurityOptions security, bool v6_loopback) { start(std::move(security), v6_loopback); }

ChatApi::ChatApi(const std::filesystem::path& data_under, api::SecurityOptions security, bool v6_loopback)
    : dir(data_under)
{
    start(std::move(security), v6_loopback);
}

void ChatApi::start(api::SecurityOptions security, bool v6_loopback)
{
    // As the manager does: a write to a child that is gone (an MCP server
    // that exited at once) is an error to handle, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([this] { io.run(); });
    auto r = api::router(state);
    if (!r)
        throw std::runtime_error(r.error().to_string());
    auto token = security.token;
    server = std::make_unique<TestServer>(std::move(*r), std::move(security));
    if (v6_loopback && !server->also_on_v6_loopback())
        throw std::runtime_error("[::1] is taken on the server's port");
    if (token)
        remember_api_token(server->port, *token);
}

ChatApi::~ChatApi()
{
    // A turn still running ends first: one suspended while the loops are
    // torn down would be destroyed after the executors it holds work on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto working = [this] {
        for (const auto& s : app->sessions().lock()->list_sessions(""))
            if (s.state == models::SessionState::Working)
                return true;
        return false;
    };
    while (working() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Open event streams end while the server's loop still runs them.
    events::end_streams(app->events);
    forget_api_token(server->port);
    server.reset();
    work.reset();
    io.stop();
    for (auto& t : threads)
        t.join();
}

HttpResult ChatApi::call(const std::string& method, const std::string& target, std::string body)
{
    std::vector<std::pair<std::string, std::string>> headers;
    if (!body.empty())
        headers.emplace_back("Content-Type", "application/json");
    return http_call(port(), method, target, headers, std::move(body));
}

Json ChatApi::call_json(const std::string& method, const std::string& target, std::string body)
{
    auto r = call(method, target, std::move(body));
    auto j = Json::parse(r.body, nullptr, false);
    return j;
}

std::string ChatApi::new_session(const std::string& state_word)
{
    auto store = app->sessions().lock();
    auto s = store->create_session("New Session", "", dir.path.string());
    if (state_word != "idle")
        (void)store->update_session(s->id, {{"state", state_word}});
    return s->id;
}

}  // namespace pelunox::test
