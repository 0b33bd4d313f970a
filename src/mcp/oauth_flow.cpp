#include "mcp/oauth_flow.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"
#include "mcp/oauth_signin.hpp"
#include "mcp/oauth_tokens.hpp"
#include "platform/launch.hpp"
#include "platform/ports.hpp"
#include "url/url.hpp"

namespace pelunox::mcp::oauth {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct CallbackSocket : tcp::acceptor {
    using tcp::acceptor::basic_socket_acceptor;
};

std::uint16_t CallbackListener::port() const { return acceptor->local_endpoint().port(); }

// Types that live in coroutine frames have linkage (not file-local), so
// they are named for this file.
namespace callback_wait {

namespace beast_http = boost::beast::http;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string seconds_text(std::chrono::milliseconds limit)
{
    return fmt::format("{} s", static_cast<double>(limit.count()) / 1000.0);
}

// The request line and headers of one callback connection, read by Beast's
// parser within the read limit. A stream that ends inside the headers
// counts as having ended them (a browser that closes its side early still
// delivered the request line); a request whose target or a header value is
// not UTF-8 is dropped.
class CallbackRequest {
public:
    CallbackRequest(tcp::socket& socket, asio::steady_timer& deadline, const CallbackLimits& limits)
        : socket_(socket),
          deadline_(deadline),
          limits_(limits)
    {
        parser_.header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.max_head, UINT32_MAX)));
    }

    // The request target; nothing for a connection that carried no request.
    asio::awaitable<Result<std::optional<std::string>>> target()
    {
        // Read a piece at a time: the parser's own limit bounds what one
        // reading leaves unparsed, the count here the head as a whole.
        size_t head = 0;
        while (!parser_.is_header_done()) {
            auto raced = co_await (beast_http::async_read_some(socket_, buffer_, parser_, kNoThrow) ||
                                   deadline_.async_wait(kNoThrow));
            if (raced.index() == 1)
                co_return fail("timed out after " + seconds_text(limits_.read));
            auto [ec, n] = std::get<0>(raced);
            head += n;
            if (ec == beast_http::error::end_of_stream)
                co_return std::nullopt;
            if (ec == beast_http::error::partial_message ? !end_headers() : bool(ec))
                co_return fail(ec.message());
            if (head > limits_.max_head)
                co_return fail(fmt::format("the request's head is over {} bytes", limits_.max_head));
        }
        const auto& request = parser_.get();
        if (!utf8_well_formed(request.target()))
            co_return fail("the request target is not UTF-8");
        for (const auto& field : request)
            if (!utf8_well_formed(field.value()))
                co_return fail("a header is not UTF-8");
        co_return std::string(request.target());
    }

private:
    // Ends the head the stream left open (after its last header line, or
    // inside it); false when what came cannot be a request's head even so.
    bool end_headers()
    {
        std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        for (int ends = 0; ends < 2 && !parser_.is_header_done(); ++ends) {
            rest += "\r\n";
            boost::system::error_code ec;
            const size_t used = parser_.put(asio::buffer(rest), ec);
            if (ec && ec != beast_http::error::need_more)
                return false;
            rest.erase(0, used);
        }
        return parser_.is_header_done();
    }

    tcp::socket& socket_;
    asio::steady_timer& deadline_;
    const CallbackLimits& limits_;
    boost::beast::flat_buffer buffer_;
    beast_http::request_parser<beast_http::empty_body> parser_;
};

// Closes the listener when the wait ends, however it ends.
struct ListenerCloser {
    std::shared_ptr<tcp::acceptor> acceptor;
    ~ListenerCloser()
    {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
};

}  // namespace callback_wait

using callback_wait::kNoThrow;
using callback_wait::seconds_text;

namespace {

// The redirect listener on a port of the manager's services' block, which
// the model's processes cannot connect to (see platform/ports.hpp): the
// browser's redirect carries the authorization code there.
Result<void> bind_redirect_port(CallbackSocket& acceptor)
{
    std::string last = "no free port";
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto port = platform::find_free_service_port();
        if (!port)
            return fail(port.error().message());
        boost::system::error_code ec;
        tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), *port);
        if (acceptor.is_open())
            acceptor.close(ec);
        acceptor.open(loopback.protocol(), ec);
        if (!ec)
            acceptor.bind(loopback, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            return ok();
        // Taken between the pick and the bind: another one.
        last = ec.message();
    }
    return fail(last);
}

std::string refused_endpoint(std::string_view what, std::string_view url)
{
    return fmt::format("{} {} is neither https nor on this machine", what, url);
}

}  // namespace

bool can_open_browser()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

Result<void> open_in_browser(const std::string& url) { return platform::spawn_detached({"xdg-open", url}); }

Result<CallbackListener> bind_callback_listener(const asio::any_io_executor& executor, std::string_view redirect_uri)
{
    auto parsed = url::parse(redirect_uri);
    if (!parsed)
        return fail(fmt::format("Failed to parse redirect URI '{}': {}", redirect_uri, parsed.error().message()));
    std::string host = parsed->host_name();
    if (host.empty())
        return fail(fmt::format("Redirect URI '{}' is missing host", redirect_uri));
    std::optional<uint16_t> port = parsed->port ? parsed->port : url::default_port(parsed->scheme);
    if (!port)
        return fail(fmt::format("Redirect URI '{}' is missing port", redirect_uri));
    // The reader writes an http URL's empty path as "/"; a redirect URI
    // written without one gets the default below.
    std::string_view after_scheme = redirect_uri.substr(std::min(redirect_uri.find("//"), redirect_uri.size()));
    size_t path_at = after_scheme.find_first_of("/\\?#", 2);
    bool no_path = path_at == std::string_view::npos || after_scheme[path_at] == '?' || after_scheme[path_at] == '#';
    std::string path = no_path ? std::string() : parsed->path;
    if (path.empty())
        path = "/callback";

    boost::system::error_code last;
    tcp::resolver resolver(executor);
    auto endpoints = resolver.resolve(host, std::to_string(*port), tcp::resolver::numeric_service, last);
    if (!last) {
        for (const auto& entry : endpoints) {
            auto acceptor = std::make_shared<CallbackSocket>(executor);
            boost::system::error_code ec;
            acceptor->open(entry.endpoint().protocol(), ec);
            if (!ec)
                acceptor->bind(entry.endpoint(), ec);
            if (!ec)
                acceptor->listen(asio::socket_base::max_listen_connections, ec);
            if (!ec)
                return CallbackListener{std::move(acceptor), host, path};
            last = ec;
        }
    }
    return fail(fmt::format("Failed to bind OAuth callback listener on {}:{}: {}", host, *port,
                            last ? last.message() : "the host has no address"));
}

asio::awaitable<Result<std::string>> wait_for_authorization_code(CallbackListener listener, CallbackLimits limits)
{
    std::string expected = listener.expected_path;
    auto target = co_await wait_for_callback_target(std::move(listener), limits);
    if (!target)
        co_return fail(std::move(target.error()));
    co_return callback_code(*target, expected);
}

namespace callback_wait {

using Found = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// What one connection of the callback listener must carry to end the wait.
struct Wanted {
    std::string host;
    std::string path;
    std::optional<std::string> state;
    CallbackLimits limits;
};

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nNot found\r\n";

// The state parameter of a request target, form-decoded; none when absent.
std::optional<std::string> state_of(std::string_view target);

// Serves one connection: a request for another path (or of another sign-in)
// is answered 404 and changes nothing, one that never comes or cannot be
// read is dropped; the callback itself is answered with the finished page
// and its target handed to the waiting flow.
asio::awaitable<void> serve_one(tcp::socket socket, std::shared_ptr<Found> found, Wanted wanted)
{
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, wanted.limits.read);
    CallbackRequest request(socket, timer, wanted.limits);
    boost::system::error_code ignored;
    auto read = co_await request.target();
    if (!read || !*read)
        co_return;  // a stray connection: a browser's preconnect, a port probe
    std::string target = std::move(**read);
    // Only an origin-form target ("/callback?code=...") that reads as a URL.
    static const url::Url local = *url::parse("http://localhost/");
    bool readable = target.starts_with('/') && url::parse(target, local);
    std::string_view path = std::string_view(target).substr(0, target.find('?'));
    bool ours = readable && path == wanted.path && (!wanted.state || state_of(target) == wanted.state);
    std::string_view answer = ours ? kCallbackAnswer : kNotFound;
    (void)co_await (asio::async_write(socket, asio::buffer(answer), kNoThrow) || timer.async_wait(kNoThrow));
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (ours)
        found->try_send(boost::system::error_code{}, std::move(target));
}

// Accepts until the listener is closed, each connection served on its own.
asio::awaitable<void> accept_all(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Found> found, Wanted wanted)
{
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(kNoThrow);
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            co_return;
        if (ec)
            continue;  // one failed accept does not end the sign-in
        asio::co_spawn(executor, serve_one(std::move(socket), found, wanted), asio::detached);
    }
}

}  // namespace callback_wait

namespace {

std::map<std::string, std::string> query_params(std::string_view target);

}  // namespace

std::optional<std::string> callback_wait::state_of(std::string_view target)
{
    auto params = query_params(target);
    auto it = params.find("state");
    if (it == params.end())
        return std::nullopt;
    return it->second;
}

namespace {

// The wait itself, on a strand of its own (this coroutine's executor).
asio::awaitable<Result<std::string>> wait_on_strand(CallbackListener listener, CallbackLimits limits,
                                                    std::optional<std::string> state)
{
    auto executor = co_await asio::this_coro::executor;
    callback_wait::ListenerCloser closer{listener.acceptor};
    auto found = std::make_shared<callback_wait::Found>(executor, 1);
    callback_wait::Wanted wanted{listener.host, listener.expected_path, std::move(state), limits};
    asio::co_spawn(executor, callback_wait::accept_all(listener.acceptor, found, std::move(wanted)), asio::detached);

    asio::steady_timer timer(executor, limits.accept);
    auto outcome = co_await (found->async_receive(kNoThrow) || timer.async_wait(kNoThrow));
    if (outcome.index() == 1)
        co_return fail("Timeout waiting for OAuth callback");
    auto [ec, target] = std::move(std::get<0>(outcome));
    if (ec)
        co_return fail("Failed to accept OAuth callback connection: " + ec.message());
    co_return std::move(target);
}

}  // namespace

asio::awaitable<Result<std::string>> wait_for_callback_target(CallbackListener listener, CallbackLimits limits,
                                                              std::optional<std::string> state)
{
    // The wait, the loop that accepts and the connections it serves share
    // one strand: on the runtime's threads the listener was otherwise closed
    // on one thread while another was accepting on it.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, wait_on_strand(std::move(listener), limits, std::move(state)),
                                      asio::use_awaitable);
}

asio::awaitable<Result<McpAuthSession>> begin_mcp_auth(std::string server, std::string server_url)
{
    auto endpoints = co_await fetch_oauth_metadata(server_url);
    if (!endpoints)
        co_return fail(std::move(endpoints.error()));

    // The listener is bound here and kept: no other program can take the
    // port between choosing it and the browser's redirect.
    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<CallbackSocket>(executor);
    if (auto bound = bind_redirect_port(*acceptor); !bound)
        co_return fail("Failed to allocate OAuth redirect port: " + bound.error().message());
    uint16_t port = acceptor->local_endpoint().port();

    McpAuthSession session;
    session.server_name = std::move(server);
    session.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);
    session.code_verifier = pkce_verifier();
    session.auth_url =
        build_mcp_auth_url(endpoints->authorization_endpoint, session.redirect_uri, session.code_verifier);
    session.authorization_endpoint = std::move(endpoints->authorization_endpoint);
    session.token_endpoint = std::move(endpoints->token_endpoint);
    session.listener =
        std::make_shared<CallbackListener>(CallbackListener{std::move(acceptor), "127.0.0.1", "/callback"});
    co_return session;
}

namespace {

// The query parameters of a request target, form-decoded; the first of a
// name wins.
std::map<std::string, std::string> query_params(std::string_view target)
{
    std::map<std::string, std::string> out;
    for (auto& [key, value] : parse_form(query_of(target)))
        out.try_emplace(std::move(key), std::move(value));
    return out;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

asio::awaitable<Result<McpAuthResult>> finish_standard(const McpAuthSession& session, CallbackListener listener,
                                                       CallbackLimits limits)
{
    const StandardSignIn& standard = *session.standard;
    // Only the callback path with this sign-in's state ends the wait.
    auto target = co_await wait_for_callback_target(std::move(listener), limits, standard.state);
    if (!target)
        co_return fail(std::move(target.error()));
    auto params = query_params(*target);
    if (params.contains("error")) {
        std::string text = "OAuth sign-in refused by the authorization server: " + params["error"];
        if (params.contains("error_description"))
            text += " (" + params["error_description"] + ")";
        co_return fail(std::move(text));
    }
    if (params.contains("iss") && params["iss"] != standard.issuer)
        co_return fail(
            fmt::format("OAuth callback comes from the issuer '{}', not '{}'", params["iss"], standard.issuer));
    if (!params.contains("code"))
        co_return fail("OAuth callback did not contain an authorization code");
    TokenRequest request = authenticated({{"grant_type", "authorization_code"},
                                          {"code", params["code"]},
                                          {"redirect_uri", session.redirect_uri},
                                          {"code_verifier", session.code_verifier},
                                          {"resource", standard.resource}},
                                         standard.client);
    auto reply = co_await send_token_request(session.token_endpoint, std::move(request), "exchange_code");
    if (!reply)
        co_return fail(std::move(reply.error()));
    McpToken token{reply->access_token, reply->refresh_token,
                   reply->expires_in ? std::optional<uint64_t>(now_seconds() + *reply->expires_in) : std::nullopt,
                   reply->scope
                       ? reply->scope
                       : (standard.scopes.empty() ? std::nullopt : std::optional<std::string>(joined(standard.scopes))),
                   session.server_name};
    Result<void> stored = store_mcp_token(token);
    if (stored)
        stored = store_sign_in_record(session.server_name, SignInRecord{standard.issuer, session.token_endpoint,
                                                                        standard.resource, standard.client});
    if (!stored)
        co_return fail(
            fmt::format("Failed to store MCP token for '{}': {}", session.server_name, stored.error().message()));
    McpAuthResult result{session.server_name, session.auth_url, session.redirect_uri, {}};
    auto where = token_path(session.server_name);
    if (where)
        result.token_path = std::move(*where);
    co_return result;
}

asio::awaitable<Result<McpAuthSession>> begin_sign_in(McpServerConfig config, std::vector<std::string> scopes)
{
    // A name that cannot name the token file is refused before anything
    // goes to the server.
    auto file = token_path(config.name);
    if (!file)
        co_return fail(std::move(file.error()));
    if (!config.url)
        co_return fail(
            fmt::format("MCP server '{}' has no URL configured (OAuth only applies to http/sse servers)", config.name));
    const std::string url = *config.url;
    auto found = co_await discover_authorization(url);
    if (!found)
        co_return fail(std::move(found.error()));
    if (found->mode == DiscoveryMode::Fixed)
        co_return co_await begin_mcp_auth(config.name, url);

    const ServerMetadata& server = found->server;
    bool s256 = std::find(server.code_challenge_methods.begin(), server.code_challenge_methods.end(), "S256") !=
                server.code_challenge_methods.end();
    // The older servers without a document were all required to take PKCE.
    bool unstated = found->mode == DiscoveryMode::Legacy && server.code_challenge_methods.empty();
    if (!s256 && !unstated)
        co_return fail(fmt::format("the authorization server of '{}' does not declare PKCE with S256; "
                                   "signing in without it is refused",
                                   config.name));

    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<CallbackSocket>(executor);
    if (auto bound = bind_redirect_port(*acceptor); !bound)
        co_return fail("Failed to allocate OAuth redirect port: " + bound.error().message());
    uint16_t port = acceptor->local_endpoint().port();

    McpAuthSession session;
    session.server_name = config.name;
    session.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);
    auto client = co_await obtain_client(*found, config.oauth, session.redirect_uri);
    if (!client)
        co_return fail(std::move(client.error()));

    StandardSignIn standard;
    standard.state = pkce_verifier();
    standard.resource = found->resource;
    standard.issuer = server.issuer;
    standard.client = std::move(*client);
    standard.scopes = scopes.empty() ? found->scopes : std::move(scopes);
    bool offline = std::find(server.scopes_supported.begin(), server.scopes_supported.end(), "offline_access") !=
                   server.scopes_supported.end();
    if (offline && std::find(standard.scopes.begin(), standard.scopes.end(), "offline_access") == standard.scopes.end())
        standard.scopes.push_back("offline_access");

    session.code_verifier = pkce_verifier();
    std::string url_text = server.authorization_endpoint;
    url_text += url_text.find('?') == std::string::npos ? '?' : '&';
    url_text += "response_type=code&client_id=" + percent_encode(standard.client.client_id) +
                "&redirect_uri=" + percent_encode(session.redirect_uri) +
                "&code_challenge=" + pkce_challenge(session.code_verifier) + "&code_challenge_method=S256" +
                "&state=" + standard.state + "&resource=" + percent_encode(standard.resource);
    if (!standard.scopes.empty())
        url_text += "&scope=" + percent_encode(joined(standard.scopes));
    session.auth_url = std::move(url_text);
    session.authorization_endpoint = server.authorization_endpoint;
    session.token_endpoint = server.token_endpoint;
    session.listener =
        std::make_shared<CallbackListener>(CallbackListener{std::move(acceptor), "127.0.0.1", "/callback"});
    session.standard = std::move(standard);
    co_return session;
}

asio::awaitable<Result<McpAuthResult>> run_mcp_auth_session(McpAuthSession session, BrowserOpener opener,
                                                            CallbackLimits limits)
{
    CallbackListener listener;
    if (session.listener) {
        listener = *session.listener;
    } else {
        auto bound = bind_callback_listener(co_await asio::this_coro::executor, session.redirect_uri);
        if (!bound)
            co_return fail(std::move(bound.error()));
        listener = std::move(*bound);
    }
    callback_wait::ListenerCloser closer{listener.acceptor};

    // Neither the browser nor the code goes where a credential must not.
    if (!may_carry_credentials(session.authorization_endpoint)) {
        co_return fail("Failed to open browser for OAuth: " +
                       refused_endpoint("the authorization endpoint", session.authorization_endpoint));
    }
    if (!may_carry_credentials(session.token_endpoint)) {
        co_return fail("exchange_code: " + refused_endpoint("the token endpoint", session.token_endpoint));
    }
    if (auto opened = opener(session.auth_url); !opened) {
        co_return fail("Failed to open browser for OAuth: " + opened.error().message());
    }

    if (session.standard) {
        auto finished = co_await finish_standard(session, std::move(listener), limits);
        if (!finished)
            co_return fail(std::move(finished.error()));
        co_return std::move(*finished);
    }
    auto code = co_await wait_for_authorization_code(std::move(listener), limits);
    if (!code)
        co_return fail(std::move(code.error()));
    auto token =
        co_await exchange_code(session.token_endpoint, std::move(*code), session.code_verifier, session.redirect_uri);
    if (!token)
        co_return fail(std::move(token.error()));
    token->server_name = session.server_name;
    Result<void> stored = store_mcp_token(*token);
    if (!stored)
        co_return fail(
            fmt::format("Failed to store MCP token for '{}': {}", session.server_name, stored.error().message()));
    (void)remove_sign_in_record(session.server_name);  // refreshes go the fixed client's way again
    McpAuthResult result{session.server_name, session.auth_url, session.redirect_uri, {}};
    auto path = token_path(session.server_name);
    if (path)
        result.token_path = std::move(*path);
    co_return result;
}

asio::awaitable<Result<McpAuthResult>> run_mcp_auth_flow(std::string server, std::string server_url,
                                                         BrowserOpener opener, CallbackLimits limits)
{
    auto session = co_await begin_mcp_auth(std::move(server), std::move(server_url));
    if (!session)
        co_return fail(std::move(session.error()));
    co_return co_await run_mcp_auth_session(std::move(*session), std::move(opener), limits);
}

}  // namespace pelunox::mcp::oauth
