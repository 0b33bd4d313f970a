#include "mcp/manager.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/block_on.hpp"
#include "core/log_file.hpp"
#include "core/retry.hpp"
#include "mcp/config.hpp"
#include "mcp/oauth_discovery.hpp"
#include "mcp/oauth_flow.hpp"
#include "mcp/oauth_tokens.hpp"
#include "mcp/waiting_reader.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

namespace {

// The text cut to at most `limit` bytes, ending on a whole UTF-8 character.
std::string cut_utf8(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// An object schema with its top-level parameters' names and types only,
// the required ones first, as many as kMaxToolSchema holds.
Json outline_schema(const Json& schema)
{
    Json out = Json{{"type", "object"}};
    if (!schema.is_object())
        return out;
    Json required = Json::array();
    if (auto req = schema.find("required"); req != schema.end() && req->is_array())
        for (const auto& r : *req)
            if (r.is_string() && r.get_ref<const std::string&>().size() <= 128)
                required.push_back(r);
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object()) {
        return out;
    }
    Json kept = Json::object();
    size_t size = out.dump().size() + required.dump().size() + 40;
    auto keep = [&](const std::string& name, const Json& prop) {
        if (name.size() > 128 || kept.contains(name))
            return true;
        Json one = Json::object();
        if (prop.is_object())
            if (auto type = prop.find("type"); type != prop.end() && (type->is_string() || type->is_array()))
                one["type"] = *type;
        size_t more = Json(name).dump().size() + one.dump().size() + 2;
        if (size + more > kMaxToolSchema)
            return false;
        size += more;
        kept[name] = std::move(one);
        return true;
    };
    bool room = true;
    for (const auto& r : required)
        if (auto it = props->find(r.get<std::string>()); it != props->end() && room)
            room = keep(it.key(), *it);
    for (auto it = props->begin(); it != props->end() && room; ++it)
        room = keep(it.key(), *it);
    out["properties"] = std::move(kept);
    if (!required.empty())
        out["required"] = std::move(required);
    return out;
}

// How the transport says that the server refused its token for good.
constexpr std::string_view kNeedsSignIn = "the server needs sign-in: ";

// The work of an attempt, owning what it uses, so that an abandoned attempt
// finishes safely on its own.
asio::awaitable<Result<McpClientPtr>> connect_owned(McpServerConfig config, McpManager::TokenLookup lookup)
{
    std::optional<std::string> token;
    if ((config.type == "http" || config.type == "sse") && config.url && lookup)
        token = co_await lookup(config.name, *config.url);
    co_return co_await McpClient::connect(std::move(config), std::move(token));
}

asio::awaitable<Result<CallToolResult>> call_owned(McpClientPtr client, std::string tool,
                                                   std::optional<Json> arguments)
{
    co_return co_await client->call_tool(std::move(tool), std::move(arguments));
}

// The work's value, or nothing when `stop` is cancelled or `limit` passes
// first. The work is cancelled then, and has unwound when this returns: a
// pending request is withdrawn at the server and a started child ended.
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> work, CancelToken stop,
                                         std::optional<std::chrono::milliseconds> limit)
{
    using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    auto executor = co_await asio::this_coro::executor;
    auto signal = std::make_shared<Signal>(executor, 1);
    CancelScope forward(stop, [signal] { signal->try_send(boost::system::error_code{}); });
    std::shared_ptr<asio::steady_timer> timer;
    if (limit) {
        timer = std::make_shared<asio::steady_timer>(executor, *limit);
        timer->async_wait([signal](boost::system::error_code ec) {
            if (!ec)
                signal->try_send(boost::system::error_code{});
        });
    }
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(work) || signal->async_receive(asio::as_tuple(asio::use_awaitable)));
    if (timer)
        timer->cancel();
    if (outcome.index() != 0)
        co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
}

// The stored token, refreshed when due; an error counts as none, and no
// token goes to a server that is neither https nor on this machine.
asio::awaitable<std::optional<std::string>> stored_token(std::string server, std::string url)
{
    if (!oauth::may_carry_credentials(url))
        co_return std::nullopt;
    auto token = co_await oauth::get_valid_mcp_token(std::move(server), std::move(url));
    if (!token || !*token)
        co_return std::nullopt;
    co_return (*token)->access_token;
}

}  // namespace

namespace {

asio::awaitable<Result<void>> browser_sign_in(McpServerConfig config, std::vector<std::string> scopes)
{
    if (!oauth::can_open_browser())
        co_return fail(fmt::format("MCP server '{}' wants the scope '{}': sign in to it again with that scope",
                                   config.name, fmt::join(scopes, " ")));
    auto session = co_await oauth::begin_sign_in(expand_server_config(config), std::move(scopes));
    if (!session)
        co_return fail(std::move(session.error()));
    auto done = co_await oauth::run_mcp_auth_session(std::move(*session));
    if (!done)
        co_return fail(std::move(done.error()));
    co_return Result<void>{};
}

}  // namespace

McpManager::McpManager(std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)), token_lookup_(stored_token), sign_in_(browser_sign_in)
{
}

void McpManager::set_sign_in(SignIn sign_in)
{
    std::lock_guard lock(settings_mu_);
    sign_in_ = std::move(sign_in);
}

void McpManager::reload_configs()
{
    std::lock_guard lock(configs_mu_);
    std::map<std::string, McpServerConfig> fresh;
    for (auto& config : load_server_configs(config_dir_)) {
        std::string name = config.name;
        fresh.insert_or_assign(std::move(name), std::move(config));
    }
    configs_ = std::move(fresh);
}

std::vector<std::string> McpManager::server_names() const
{
    std::lock_guard lock(configs_mu_);
    std::vector<std::string> names;
    for (auto& [name, config] : configs_)
        names.push_back(name);
    return names;
}

size_t McpManager::server_count() const
{
    std::lock_guard lock(configs_mu_);
    return configs_.size();
}

std::optional<McpServerConfig> McpManager::config(const std::string& name) const
{
    std::lock_guard lock(configs_mu_);
    auto it = configs_.find(name);
    if (it == configs_.end())
        return std::nullopt;
    return it->second;
}

void McpManager::drop_lost_locked() const
{
    std::vector<McpClientPtr> released;  // let go after the lock
    for (auto it = clients_.begin(); it != clients_.end();) {
        auto reason = it->second->lost();
        if (!reason) {
            ++it;
            continue;
        }
        log::message_line(fmt::format("mcp: server '{}' disconnected: {}", it->first, *reason), log::Level::Warn,
                          false);
        lost_[it->first] = *reason;
        {
            std::lock_guard failures(failures_mu_);
            std::erase_if(failures_, [&](const auto& f) { return f.first == it->first; });
            failures_.emplace_back(it->first, *reason);
        }
        released.push_back(std::move(it->second));
        it = clients_.erase(it);
        offer_.reset();
    }
}

McpClientPtr McpManager::client(const std::string& name) const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    auto it = clients_.find(name);
    return it == clients_.end() ? nullptr : it->second;
}

McpServerStatus McpManager::server_status(const std::string& name) const
{
    if (McpClientPtr c = client(name))
        return {McpServerStatus::Connected{c->tools.size()}};
    {
        std::lock_guard lock(clients_mu_);
        if (auto it = revivals_.find(name); it != revivals_.end() && it->second.trying)
            return {McpServerStatus::Reconnecting{it->second.attempts}};
    }
    {
        std::lock_guard lock(failures_mu_);
        for (auto& [server, error] : failures_)
            if (server == name) {
                if (error.starts_with(kNeedsSignIn))
                    return {McpServerStatus::NeedsSignIn{error.substr(kNeedsSignIn.size())}};
                return {McpServerStatus::Disconnected{error}};
            }
    }
    {
        std::lock_guard lock(started_mu_);
        if (first_pass_left_.contains(name))
            return {McpServerStatus::Connecting{}};
    }
    {
        std::lock_guard lock(configs_mu_);
        if (configs_.contains(name))
            return {McpServerStatus::Disconnected{}};
    }
    return {McpServerStatus::Disconnected{"not configured"}};
}

std::map<std::string, McpServerStatus> McpManager::all_statuses() const
{
    std::map<std::string, McpServerStatus> out;
    for (auto& name : server_names())
        out.emplace(name, server_status(name));
    return out;
}

std::vector<std::pair<std::string, std::string>> McpManager::failed_servers() const
{
    std::lock_guard lock(failures_mu_);
    return failures_;
}

void McpManager::disconnect(const std::string& name)
{
    McpClientPtr released;  // let go after the lock
    std::lock_guard lock(clients_mu_);
    auto it = clients_.find(name);
    if (it == clients_.end()) {
        lost_.erase(name);  // not to be connected again by itself
        revivals_.erase(name);
        return;
    }
    released = std::move(it->second);
    clients_.erase(it);
    lost_.erase(name);
    revivals_.erase(name);
    offer_.reset();
}

void McpManager::register_client(const std::string& name, McpClientPtr client)
{
    McpClientPtr released;
    std::lock_guard lock(clients_mu_);
    McpClientPtr& slot = clients_[name];
    released = std::move(slot);
    slot = std::move(client);
    lost_.erase(name);
    revivals_.erase(name);
    offer_.reset();
}

const McpManager::Offer& McpManager::offer_locked() const
{
    if (!offer_) {
        Offer offer;
        auto definitions = std::make_shared<std::vector<llm::ToolDef>>();
        for (auto& [name, client] : clients_) {
            size_t used = 0;
            for (const McpTool& tool : client->tools) {
                offer.by_server[name].push_back(definitions->size());
                llm::ToolDef def = client->tool_definition(tool, offer.names.add(name, tool.name));
                offer.cut.push_back(cap_offered_tool(def, used));
                definitions->push_back(std::move(def));
            }
        }
        offer.definitions = std::move(definitions);
        offer_ = std::move(offer);
    }
    return *offer_;
}

std::shared_ptr<const std::vector<llm::ToolDef>> McpManager::all_tool_definitions() const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    return offer_locked().definitions;
}

std::vector<llm::ToolDef> McpManager::offered_tools(const std::string& server) const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    const Offer& offer = offer_locked();
    std::vector<llm::ToolDef> out;
    if (auto it = offer.by_server.find(server); it != offer.by_server.end())
        for (size_t i : it->second)
            out.push_back((*offer.definitions)[i]);
    return out;
}

std::vector<std::string> McpManager::cut_tools(const std::string& server) const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    const Offer& offer = offer_locked();
    std::vector<std::string> out;
    if (auto it = offer.by_server.find(server); it != offer.by_server.end())
        for (size_t i : it->second)
            if (offer.cut[i])
                out.push_back((*offer.definitions)[i].name);
    return out;
}

bool cap_offered_tool(llm::ToolDef& def, size_t& server_used)
{
    std::vector<std::string> notes;
    const size_t description_bytes = def.description.size();
    const size_t schema_bytes = def.parameters.dump().size();
    const bool over_server = server_used >= kMaxServerOffer;
    if (over_server) {
        // Past the server's total: a line of description and the outline.
        def.description = cut_utf8(def.description, 200);
        def.parameters = outline_schema(def.parameters);
        notes.push_back(fmt::format("this server's tools passed {} bytes, so this one is offered with its first "
                                    "line and parameter names only",
                                    kMaxServerOffer));
    } else {
        if (description_bytes > kMaxToolDescription) {
            def.description = cut_utf8(def.description, kMaxToolDescription);
            notes.push_back(
                fmt::format("description cut to {} of {} bytes", def.description.size(), description_bytes));
        }
        if (schema_bytes > kMaxToolSchema) {
            def.parameters = outline_schema(def.parameters);
            notes.push_back(fmt::format("parameter schema of {} bytes cut to the parameter names", schema_bytes));
        }
    }
    if (!notes.empty())
        def.description += fmt::format(" [cut: {}]", fmt::join(notes, "; "));
    server_used += def.description.size() + def.parameters.dump().size();
    return !notes.empty();
}

std::optional<std::string> McpManager::lost_server_for(const std::string& name) const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    std::optional<std::string> best;
    size_t best_length = 0;
    for (auto& [server, reason] : lost_) {
        std::string prefix = "mcp_" + sanitize_name(server) + "_";
        if (name.starts_with(prefix) && prefix.size() > best_length) {
            best_length = prefix.size();
            best = server;
        }
    }
    return best;
}

std::vector<Json> McpManager::list_all_prompts() const
{
    std::lock_guard lock(clients_mu_);
    std::vector<Json> out;
    for (auto& [name, client] : clients_)
        for (const McpPrompt& p : client->prompts) {
            Json args = Json::array();
            for (auto& a : p.arguments)
                args.push_back(to_json(a));
            Json item = Json::object();
            item["name"] = p.name;
            item["description"] = p.description ? Json(*p.description) : Json(nullptr);
            item["arguments"] = std::move(args);
            item["server"] = name;
            out.push_back(std::move(item));
        }
    return out;
}

std::vector<Json> McpManager::list_all_resources() const
{
    std::lock_guard lock(clients_mu_);
    std::vector<Json> out;
    for (auto& [name, client] : clients_)
        for (const McpResource& r : client->resources) {
            Json item = Json::object();
            item["uri"] = r.uri;
            item["name"] = r.name;
            item["description"] = r.description ? Json(*r.description) : Json(nullptr);
            item["mimeType"] = r.mime_type ? Json(*r.mime_type) : Json(nullptr);
            item["server"] = name;
            out.push_back(std::move(item));
        }
    return out;
}

void McpManager::set_token_lookup(TokenLookup lookup)
{
    std::lock_guard lock(settings_mu_);
    token_lookup_ = std::move(lookup);
}

void McpManager::set_connect_limit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(settings_mu_);
    connect_limit_ = limit;
}

asio::awaitable<void> McpManager::connect_server(McpServerConfig config)
{
    McpServerConfig expanded = expand_server_config(config);
    TokenLookup lookup;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(settings_mu_);
        lookup = token_lookup_;
        limit = connect_limit_;
    }
    CancelToken never;
    auto outcome = co_await within(connect_owned(expanded, std::move(lookup)), never, limit);
    Result<McpClientPtr> connected =
        outcome ? std::move(*outcome)
                : Result<McpClientPtr>(fail(fmt::format("MCP server '{}': connection timed out after {} s",
                                                        config.name, limit.count() / 1000.0)));
    if (connected) {
        // A status line: standard output carries only what a command produces.
        log::message_line(fmt::format("mcp: server '{}' connected ({} tools, transport {})", config.name,
                                      (*connected)->tools.size(), config.type),
                          log::Level::Info, false);
        register_client(config.name, std::move(*connected));
        co_return;
    }
    const std::string message = connected.error().message();
    log::message_line(
        fmt::format("mcp: server '{}' failed to connect (transport {}): {}", config.name, config.type, message),
        log::Level::Warn, false);
    std::lock_guard lock(failures_mu_);
    failures_.emplace_back(config.name, message);
}

asio::awaitable<void> McpManager::ensure_connected()
{
    if (auto configs = claim_first_pass())
        co_await connect_pass(std::move(*configs));
}

std::optional<std::vector<McpServerConfig>> McpManager::claim_first_pass()
{
    std::vector<McpServerConfig> configs;
    {
        std::lock_guard lock(configs_mu_);
        for (auto& [name, config] : configs_)
            configs.push_back(config);
    }
    std::lock_guard lock(started_mu_);
    if (connect_started_)
        return std::nullopt;
    connect_started_ = true;
    for (const auto& config : configs)
        first_pass_left_.insert(config.name);
    return configs;
}

asio::awaitable<void> McpManager::connect_pass(std::vector<McpServerConfig> configs)
{
    for (auto& config : configs) {
        std::string name = config.name;
        co_await connect_server(std::move(config));
        std::lock_guard lock(started_mu_);
        first_pass_left_.erase(name);
    }
}

asio::awaitable<std::vector<std::string>> McpManager::await_first_pass(std::chrono::milliseconds bound)
{
    auto left = [this] {
        std::lock_guard lock(started_mu_);
        return std::vector<std::string>(first_pass_left_.begin(), first_pass_left_.end());
    };
    const auto until = std::chrono::steady_clock::now() + bound;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        auto names = left();
        if (names.empty() || std::chrono::steady_clock::now() >= until)
            co_return names;
        pause.expires_after(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(25),
                                                                          until - std::chrono::steady_clock::now()));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<Result<void>> McpManager::connect_named(std::string name)
{
    auto configured = config(name);
    if (!configured)
        co_return fail("Unknown MCP server: " + name);
    disconnect(name);
    {
        std::lock_guard lock(failures_mu_);
        std::erase_if(failures_, [&](const auto& f) { return f.first == name; });
    }
    co_await connect_server(std::move(*configured));
    if (!client(name))
        co_return fail(fmt::format("MCP server '{}' failed to connect", name));
    co_return Result<void>{};
}

std::optional<McpManager::Route> McpManager::route(const std::string& name) const
{
    std::lock_guard lock(clients_mu_);
    drop_lost_locked();
    if (auto offered = offer_locked().names.find(name)) {
        auto it = clients_.find(offered->server);
        if (it != clients_.end())
            return Route{it->second, offered->tool, true};
    }
    std::optional<Route> best;
    size_t best_length = 0;
    for (auto& [server, client] : clients_) {
        std::string prefix = "mcp_" + sanitize_name(server) + "_";
        if (name.starts_with(prefix) && prefix.size() > best_length) {
            best_length = prefix.size();
            best = Route{client, name.substr(prefix.size()), false};
        }
    }
    return best;
}

std::vector<std::string> McpManager::step_up_scopes(const std::string& server) const
{
    std::vector<std::string> wanted;
    {
        std::lock_guard lock(settings_mu_);
        auto it = wanted_scopes_.find(server);
        if (it == wanted_scopes_.end())
            return {};
        wanted = it->second;
    }
    // Granted first, in the order the server gave them; a sign-in for the
    // refused scopes alone would lose what the earlier token could do.
    std::vector<std::string> all;
    if (auto token = oauth::get_mcp_token(server); token && token->scope)
        all = oauth::split_scopes(*token->scope);
    for (auto& scope : wanted)
        if (std::find(all.begin(), all.end(), scope) == all.end())
            all.push_back(std::move(scope));
    return all;
}

asio::awaitable<void> McpManager::revive_lost(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::string> lost;
    {
        std::lock_guard lock(clients_mu_);
        drop_lost_locked();
        for (auto& [server, reason] : lost_)
            lost.push_back(server);
    }
    for (auto& server : lost)
        (void)co_await revive(std::move(server), deadline);
}

asio::awaitable<bool> McpManager::revive(std::string server, std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    auto executor = co_await asio::this_coro::executor;
    auto pause_until = [&](Clock::time_point when) -> asio::awaitable<void> {
        asio::steady_timer timer(executor, when);
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    for (;;) {
        uint32_t attempt = 0;
        std::optional<Clock::time_point> wait_for;
        {
            std::lock_guard lock(clients_mu_);
            drop_lost_locked();
            if (clients_.contains(server))
                co_return true;
            auto lost = lost_.find(server);
            if (lost == lost_.end())
                co_return false;  // disconnected on purpose, or never connected
            if (lost->second.starts_with(kNeedsSignIn))
                co_return false;  // only a new sign-in brings it back
            Revival& r = revivals_[server];
            const auto now = Clock::now();
            if (now >= deadline)
                co_return false;
            if (r.trying)  // another caller's try: see how it ends
                wait_for = std::min(now + std::chrono::milliseconds(50), deadline);
            else if (r.next_try > now)
                wait_for = r.next_try;
            if (wait_for && *wait_for >= deadline)
                co_return false;
            if (!wait_for) {
                r.trying = true;
                attempt = ++r.attempts;
            }
        }
        if (wait_for) {
            co_await pause_until(*wait_for);
            continue;
        }

        auto configured = config(server);
        Result<McpClientPtr> connected = fail(fmt::format("MCP server '{}' is no longer configured", server));
        TokenLookup lookup;
        std::chrono::milliseconds limit;
        {
            std::lock_guard lock(settings_mu_);
            lookup = token_lookup_;
            limit = connect_limit_;
        }
        if (configured) {
            log::message_line(fmt::format("mcp: server '{}' reconnecting (attempt {})", server, attempt),
                              log::Level::Info, false);
            auto room = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            limit = std::max(std::min(limit, room), std::chrono::milliseconds(1));
            auto outcome = co_await within(connect_owned(expand_server_config(*configured), std::move(lookup)),
                                           CancelToken{}, limit);
            if (outcome)
                connected = std::move(*outcome);
            else
                connected = fail(
                    fmt::format("MCP server '{}': reconnecting timed out after {} s", server, limit.count() / 1000.0));
        }
        if (connected) {
            bool wanted = false;
            {
                std::lock_guard lock(clients_mu_);
                wanted = lost_.contains(server);
            }
            if (!wanted)
                co_return false;  // disconnected meanwhile: the new client is let go
            log::message_line(fmt::format("mcp: server '{}' connected again ({} tools, attempt {})", server,
                                          (*connected)->tools.size(), attempt),
                              log::Level::Info, false);
            {
                std::lock_guard lock(failures_mu_);
                std::erase_if(failures_, [&](const auto& f) { return f.first == server; });
            }
            register_client(server, std::move(*connected));
            co_return true;
        }
        const std::string message = connected.error().message();
        log::message_line(
            fmt::format("mcp: server '{}' failed to reconnect (attempt {}): {}", server, attempt, message),
            log::Level::Warn, false);
        {
            std::lock_guard lock(failures_mu_);
            std::erase_if(failures_, [&](const auto& f) { return f.first == server; });
            failures_.emplace_back(server, message);
        }
        std::lock_guard lock(clients_mu_);
        if (auto it = revivals_.find(server); it != revivals_.end()) {
            it->second.trying = false;
            it->second.next_try = Clock::now() + retry::wait_after({.first = kFirstRetry, .most = kRetryCap}, attempt);
        }
        if (!configured)
            co_return false;
    }
}

asio::awaitable<Result<std::string>> McpManager::call_tool(std::string name, std::optional<Json> arguments,
                                                           CancelToken interrupt)
{
    return call_routed(std::move(name), std::move(arguments), std::move(interrupt), true);
}

namespace {

// Whether a lost connection's reason says that the request that failed with
// it never got to the server: it could not be reached, or it forgot the
// session and refused the request unread.
bool lost_before_delivery(const std::optional<std::string>& reason)
{
    return reason && (reason->find("the server ended the session") != std::string::npos ||
                      reason->find("the server cannot be reached") != std::string::npos);
}

// Runs `work` to its end on a private event loop on the calling thread, as
// block_on does, except that for 300 us after each step the thread looks
// for the next one without sleeping (yielding its processor in between):
// an answer that comes that soon, as a local server's does, resumes the
// caller with no wake-up of a sleeping thread; a slower one is waited for
// asleep. A stdio server's answer is read by this thread itself: for those
// 300 us it looks at the server's output as well, then sleeps on it, and
// the answer wakes it directly (leaving the processor to the server
// meanwhile). While the work waits for nothing but its answer, that sleep
// has no time limit: the answer routed by another reader, or the interrupt,
// rings the thread's bell. Otherwise the thread looks at its loop every
// millisecond, and after 20 ms with no step leaves the output to the
// runtime's reader. A streamable HTTP server's exchange is done by this
// thread itself on a kept connection of its own; `interrupt` ends it.
// `interrupt` cancels the work where it waits (on this thread, by way of
// the loop): the work unwinds, a pending request is withdrawn at the
// server, and the value is nothing unless the work was done before the
// cancel reached it.
template <typename T>
std::optional<T> wait_here(asio::awaitable<T> work, const CancelToken& interrupt)
{
    constexpr auto kAwake = std::chrono::microseconds(300);
    constexpr auto kReadHere = std::chrono::milliseconds(20);
    constexpr auto kSlice = std::chrono::milliseconds(1);
    WaitingReader reading(interrupt);
    // The thread's own loop, kept from one wait to the next (a wait inside
    // another has one of its own). A wait leaves nothing bound to it (see
    // the end), but one left by an exception may: the loop goes then, with
    // what it holds.
    struct ThreadLoop {
        std::optional<asio::io_context> loop;
        bool held = false;
    };
    thread_local ThreadLoop kept;
    std::optional<asio::io_context> own;
    const bool borrowed = !kept.held;
    asio::io_context& loop = !borrowed ? own.emplace() : kept.loop ? *kept.loop : kept.loop.emplace();
    struct Release {
        ThreadLoop& kept;
        bool borrowed;
        int unwinding = std::uncaught_exceptions();
        ~Release()
        {
            if (!borrowed)
                return;
            if (std::uncaught_exceptions() > unwinding)
                kept.loop.reset();
            kept.held = false;
        }
    } release{kept, borrowed};
    kept.held = true;
    loop.restart();
    asio::cancellation_signal stop;
    bool stopped = false;
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(loop, std::move(work), asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e, T value) {
                       done = true;
                       failure = e;
                       if (!e)
                           out.emplace(std::move(value));
                   }));
    // The signal is emitted on the loop's thread, this one, as it must be;
    // the bell wakes it where it sleeps on the server's output.
    struct Stopping {
        asio::io_context& loop;
        asio::cancellation_signal& stop;
        bool& stopped;
        bool& done;
        WaitBell& bell;
    } stopping{loop, stop, stopped, done, *reading.bell()};
    std::optional<CancelScope> forward;
    forward.emplace(interrupt, [s = &stopping] {
        asio::post(s->loop, [s] {
            if (s->done)
                return;
            s->stopped = true;
            s->stop.emit(asio::cancellation_type::terminal);
        });
        s->bell.ring();
    });
    auto stepped = std::chrono::steady_clock::now();
    while (!done) {
        if (loop.poll() > 0) {
            stepped = std::chrono::steady_clock::now();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (reading.reading()) {
            if (now < stepped + kAwake) {
                if (!reading.wait(std::chrono::microseconds(0)))
                    std::this_thread::yield();
                continue;
            }
            if (reading.bell_expected() || now < stepped + kReadHere) {
                reading.wait(kSlice);
                continue;
            }
            reading.stand_down();
        }
        if (now < stepped + kAwake)
            std::this_thread::yield();
        else
            loop.run_one();
    }
    loop.run();  // whatever the work left bound to the loop ends before it goes
    // An interrupt that came as the work ended may have posted its stop after
    // that: it runs here, finding the work done, and not in the next wait
    // this loop serves, after `stopping` is gone.
    forward.reset();
    loop.restart();
    loop.poll();
    reading.stand_down();
    if (stopped)
        return std::nullopt;
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

// The text a call answers: the result's, a failure when the tool reported one.
Result<std::string> as_text(Result<CallToolResult> r)
{
    if (!r)
        return fail(std::move(r.error()));
    std::string text = mcp_result_to_string(*r);
    if (r->is_error)
        return fail(std::move(text));
    return text;
}

}  // namespace

asio::awaitable<Result<CallToolResult>> McpManager::attempt(McpClientPtr client, std::string tool,
                                                            std::optional<Json> arguments, CancelToken interrupt,
                                                            std::string name)
{
    auto done = co_await within(call_owned(std::move(client), std::move(tool), std::move(arguments)),
                                std::move(interrupt), std::nullopt);
    if (!done)
        co_return fail(fmt::format("MCP tool '{}' was interrupted", name));
    co_return std::move(*done);
}

asio::awaitable<Result<std::string>> McpManager::call_routed(std::string name, std::optional<Json> arguments,
                                                             CancelToken interrupt, bool may_resend)
{
    auto chosen = route(name);
    if (!chosen) {
        // A server whose connection died comes back on the next use.
        std::optional<std::string> lost = lost_server_for(name);
        if (lost && co_await revive(*lost, std::chrono::steady_clock::now() + kReviveWait))
            chosen = route(name);
    }
    if (!chosen) {
        auto names = server_names();
        co_return fail(fmt::format("No MCP server found for tool '{}'. Connected servers: [{}]", name,
                                   fmt::join(names, ", ")));
    }
    auto first = co_await attempt(chosen->client, chosen->tool, arguments, interrupt, name);
    co_return co_await settle(std::move(name), std::move(arguments), std::move(interrupt), may_resend,
                              std::move(*chosen), std::move(first));
}

asio::awaitable<Result<std::string>> McpManager::settle(std::string name, std::optional<Json> arguments,
                                                        CancelToken interrupt, bool may_resend, Route chosen,
                                                        Result<CallToolResult> first)
{
    if (!first && may_resend && !interrupt.cancelled() && lost_before_delivery(chosen.client->lost())) {
        const std::string server = chosen.client->name;
        chosen = Route{};  // the dead client goes now
        if (co_await revive(server, std::chrono::steady_clock::now() + kReviveWait))
            co_return co_await call_routed(std::move(name), std::move(arguments), std::move(interrupt), false);
        co_return fail(std::move(first.error()));
    }
    // Refused for want of scopes: sign in again with them and retry, a
    // bounded number of times in a row.
    std::optional<std::vector<std::string>> wanted_scopes;
    if (!first)
        wanted_scopes = oauth::insufficient_scopes_in(first.error().message());
    if (wanted_scopes && !interrupt.cancelled()) {
        const std::string server = chosen.client->name;
        const std::string key = server + "\n" + chosen.tool + "\n" + fmt::format("{}", fmt::join(*wanted_scopes, " "));
        SignIn sign_in;
        int attempts = 0;
        {
            std::lock_guard lock(settings_mu_);
            sign_in = sign_in_;
            attempts = ++step_ups_[key];
            wanted_scopes_[server] = *wanted_scopes;
        }
        auto configured = config(server);
        if (attempts <= kStepUps && sign_in && configured) {
            auto signed_in = co_await sign_in(*configured, step_up_scopes(server));
            if (!signed_in)
                co_return fail(std::move(signed_in.error()));
            auto reconnected = co_await connect_named(server);
            if (!reconnected)
                co_return fail(std::move(reconnected.error()));
            co_return co_await call_routed(std::move(name), std::move(arguments), std::move(interrupt), may_resend);
        }
        co_return fail(fmt::format("MCP server '{}' keeps refusing '{}' for want of the scope '{}'", server,
                                   chosen.tool, fmt::join(*wanted_scopes, " ")));
    }
    if (first)
        forget_step_ups(chosen);
    if ((first && !first->is_error) || chosen.by_offered_name || interrupt.cancelled())
        co_return as_text(std::move(first));
    // A name that sanitising changed: retry under the server's own name.
    const std::string wanted = sanitize_name(chosen.tool);
    std::string own = chosen.tool;
    for (const McpTool& tool : chosen.client->tools)
        if (sanitize_name(tool.name) == wanted) {
            own = tool.name;
            break;
        }
    if (own == chosen.tool)
        co_return as_text(std::move(first));
    co_return as_text(co_await attempt(chosen.client, own, arguments, interrupt, name));
}

void McpManager::forget_step_ups(const Route& chosen)
{
    std::lock_guard lock(settings_mu_);
    if (!wanted_scopes_.empty())
        wanted_scopes_.erase(chosen.client->name);
    if (!step_ups_.empty()) {
        const std::string prefix = chosen.client->name + "\n" + chosen.tool + "\n";
        for (auto it = step_ups_.begin(); it != step_ups_.end();)
            it = it->first.starts_with(prefix) ? step_ups_.erase(it) : std::next(it);
    }
}

Result<std::string> McpManager::call_tool_here(std::string name, std::optional<Json> arguments, CancelToken interrupt,
                                               asio::any_io_executor runtime)
{
    auto on_runtime = [&](asio::awaitable<Result<std::string>> work) {
        return asio::co_spawn(runtime, std::move(work), asio::use_future).get();
    };
    auto chosen = route(name);
    if (!chosen)  // a lost server is connected again on the runtime
        return on_runtime(call_routed(std::move(name), std::move(arguments), std::move(interrupt), true));
    // The request goes out from this thread, and the answer is read here
    // too, or handed straight back to it by the transport's reader.
    std::optional<Result<CallToolResult>> answered =
        wait_here(call_owned(chosen->client, chosen->tool, arguments), interrupt);
    Result<CallToolResult> first =
        answered ? std::move(*answered) : fail(fmt::format("MCP tool '{}' was interrupted", name));
    // An answer that needs nothing more is taken here, with no second loop.
    if (first && (!first->is_error || chosen->by_offered_name || interrupt.cancelled())) {
        forget_step_ups(*chosen);
        return as_text(std::move(first));
    }
    // A failed call may connect again or sign in, which makes objects that
    // outlive the call: those belong on the runtime.
    const bool failed = !first;
    auto finish =
        settle(std::move(name), std::move(arguments), std::move(interrupt), true, std::move(*chosen), std::move(first));
    if (failed)
        return on_runtime(std::move(finish));
    return pelunox::block_on(std::move(finish));
}

}  // namespace pelunox::mcp
