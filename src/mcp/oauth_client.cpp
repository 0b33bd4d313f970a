/*
 * Decides which OAuth client a sign-in acts as, posts forms to the token endpoint, and keeps on
 * disk what a later refresh needs. obtain_client yields a ClientIdentity whose auth_method then
 * tells authenticated where the credentials go: into the Authorization header or into the form.
 * send_token_request posts that form and parses the answer. After a sign-in a SignInRecord holds
 * endpoint, resource and client, and refresh_recorded combines it with the stored token, so both
 * must have been saved before a refresh can work.
 */
#include "mcp/oauth_client.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/base64.hpp"
#include "http/client.hpp"
#include "http/transport_error.hpp"
#include "mcp/oauth_tokens.hpp"
#include "protect/protect.hpp"

namespace pelunox::mcp::oauth {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

bool listed(const std::vector<std::string>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What the client says about itself when it registers or is described.
Json client_metadata(const std::string& redirect_uri, const std::string& auth_method)
{
    Json out = Json::object();
    out["client_name"] = "PeluNox";
    out["redirect_uris"] = Json::array({redirect_uri});
    // The refresh grant is asked for here because refresh_recorded uses it later with the same
    // client.
    out["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    out["response_types"] = Json::array({"code"});
    out["token_endpoint_auth_method"] = auth_method;
    out["application_type"] = "native";
    return out;
}

// Posts the metadata and builds the identity from the server's answer. The caller must have
// checked that registration_endpoint is set, as obtain_client does, since it is dereferenced at
// once.
asio::awaitable<Result<ClientIdentity>> register_client(const ServerMetadata& server, std::string redirect_uri)
{
    const std::string& endpoint = *server.registration_endpoint;
    if (!may_carry_credentials(endpoint))
        co_return fail(fmt::format("client registration: the endpoint {} is neither https nor on this machine",
                                   endpoint));
    // A public client where the server allows one.
    std::string wanted = "none";
    // An empty list counts as allowing a public client. With a list of only client_secret_post the
    // request asks for that; a list naming both secret methods gives client_secret_basic.
    if (!server.token_endpoint_auth_methods.empty() && !listed(server.token_endpoint_auth_methods, "none"))
        wanted = listed(server.token_endpoint_auth_methods, "client_secret_basic") ? "client_secret_basic"
                                                                                    : "client_secret_post";
    auto executor = co_await asio::this_coro::executor;
    http::Client client(executor, {.timeout = std::chrono::seconds(30)});
    http::Request request{.method = "POST", .url = endpoint};
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json");
    request.body = to_compact_json(client_metadata(redirect_uri, wanted));
    auto reply = co_await client.fetch(std::move(request), 1u << 20);
    if (!reply)
        co_return fail("client registration: request failed: " + http::describe(reply.error()));
    // The whole 2xx range passes because registration normally answers 201, not 200. Otherwise the
    // body goes into the error, as it usually holds the server's reason.
    if (reply->status < 200 || reply->status > 299)
        co_return fail(fmt::format("client registration: HTTP {} {} \xE2\x80\x94 {}", reply->status,
                                   reason_phrase(reply->status), reply->body));
    auto json = parse_json(reply->body);
    if (!json || !json->is_object() || !json->contains("client_id") || !(*json)["client_id"].is_string())
        co_return fail("client registration: the answer names no client_id");
    ClientIdentity identity;
    identity.client_id = (*json)["client_id"].get<std::string>();
    // A null or non-string secret counts as no secret, which leaves a public client.
    if (auto secret = json->find("client_secret"); secret != json->end() && secret->is_string())
        identity.client_secret = secret->get<std::string>();
    // The server may register another method than the one asked for, so its answer decides and
    // `wanted` is not used again.
    std::optional<std::string> named;
    if (auto method = json->find("token_endpoint_auth_method"); method != json->end() && method->is_string())
        named = method->get<std::string>();
    // A secret without a named method means client_secret_basic, the default of the registration
    // standard. So a request for "none" answered with just a client_id and a secret ends as
    // client_secret_basic.
    if (!named && identity.client_secret)
        named = "client_secret_basic";
    identity.auth_method = named.value_or("none");
    identity.source = "registered";
    co_return identity;
}

}  // namespace

Result<std::string> choose_auth_method(const ServerMetadata& server, const std::optional<std::string>& secret,
                                       const std::optional<std::string>& named)
{
    // A named method wins without a look at the server's list; it has to be one of the three that
    // authenticated can carry out, and the two secret methods need a secret.
    if (named) {
        if (*named != "none" && *named != "client_secret_basic" && *named != "client_secret_post")
            return fail(fmt::format("the token endpoint authentication '{}' is not supported", *named));
        if (*named != "none" && !secret)
            return fail(fmt::format("the token endpoint authentication '{}' needs a client secret", *named));
        return *named;
    }
    if (!secret)
        return std::string("none");
    const auto& methods = server.token_endpoint_auth_methods;
    // Servers that list nothing are taken to accept client_secret_basic, the metadata standard's
    // default. It also wins when both secret methods are listed.
    if (methods.empty() || listed(methods, "client_secret_basic"))
        return std::string("client_secret_basic");
    if (listed(methods, "client_secret_post"))
        return std::string("client_secret_post");
    return fail("the authorization server accepts no way to present a client secret this client knows");
}

// Joins the fields in their order, so a=1 and b=2 give "a=1&b=2"; no fields give an empty body.
// Keys and values are encoded first so that an '&' or '=' inside a value cannot split it.
std::string TokenRequest::body() const
{
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty())
            out += '&';
        out += percent_encode(key) + "=" + percent_encode(value);
    }
    return out;
}

TokenRequest authenticated(std::vector<std::pair<std::string, std::string>> fields, const ClientIdentity& client)
{
    TokenRequest request{std::move(fields), std::nullopt};
    // Without a secret there is nothing to put in the header, so such an identity falls through to
    // the form and sends its client_id there.
    if (client.auth_method == "client_secret_basic" && client.client_secret) {
        // Each part form-encoded before they are joined (RFC 6749 2.3.1).
        request.basic = "Basic " + base64_encode(percent_encode(client.client_id) + ":" +
                                                 percent_encode(*client.client_secret));
        // Returning here keeps client_id and secret out of the form, so the credentials travel in
        // one place.
        return request;
    }
    // For a public client this field is what tells the server who is asking.
    request.fields.emplace_back("client_id", client.client_id);
    if (client.auth_method == "client_secret_post" && client.client_secret)
        request.fields.emplace_back("client_secret", *client.client_secret);
    return request;
}

// Tries the sources in order and takes the first that applies. The discovery and settings are
// references held across a suspension, so the caller must keep both alive until the awaitable
// completes.
asio::awaitable<Result<ClientIdentity>> obtain_client(const Discovery& discovery, const McpOAuthSettings& settings,
                                                      std::string redirect_uri)
{
    const ServerMetadata& server = discovery.server;
    // A client set by hand ends the search even when its method is unusable: the error is
    // returned, and no other source is tried.
    if (settings.client_id) {
        ClientIdentity identity{*settings.client_id, settings.client_secret, "", "pre-registered"};
        auto method = choose_auth_method(server, identity.client_secret, settings.token_endpoint_auth_method);
        if (!method)
            co_return fail(std::move(method.error()));
        identity.auth_method = *method;
        co_return identity;
    }
    if (server.client_id_metadata_document_supported && settings.client_metadata_url)
        co_return ClientIdentity{*settings.client_metadata_url, std::nullopt, "none", "metadata document"};
    if (server.registration_endpoint) {
        // When the endpoint came from real metadata, a failed registration is the final answer.
        // When discovery only assumed it (defaults is true), the failure is dropped and the fixed
        // client below is used.
        auto registered = co_await register_client(server, redirect_uri);
        // The older servers' default /register may simply not exist.
        if (registered || !discovery.defaults)
            co_return registered;
    }
    co_return ClientIdentity{std::string(kFixedClientId), std::nullopt, "none", "fixed"};
}

// The parameters are taken by value because the coroutine goes on using them after it suspends,
// when the caller's own objects may be gone.
asio::awaitable<Result<TokenReply>> send_token_request(std::string token_endpoint, TokenRequest token_request,
                                                       std::string what)
{
    // Checked before anything is sent, because the form or header can hold a client secret or a
    // refresh token.
    if (!may_carry_credentials(token_endpoint))
        co_return fail(fmt::format("{}: the token endpoint {} is neither https nor on this machine", what,
                                   token_endpoint));
    auto executor = co_await asio::this_coro::executor;
    http::Client client(executor, {.timeout = std::chrono::seconds(30)});
    http::Request request{.method = "POST", .url = token_endpoint};
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.headers.add("Accept", "application/json");
    // Set only for client_secret_basic; otherwise the credentials are already among the fields
    // that body() writes.
    if (token_request.basic)
        request.headers.add("Authorization", *token_request.basic, true);
    request.body = token_request.body();
    auto reply = co_await client.fetch(std::move(request), 1u << 20);
    if (!reply)
        co_return fail(fmt::format("{}: request failed: {}", what, http::describe(reply.error())));
    if (reply->status < 200 || reply->status > 299)
        co_return fail(fmt::format("{}: HTTP {} {} \xE2\x80\x94 {}", what, reply->status, reason_phrase(reply->status),
                                   reply->body));
    auto parsed = parse_token_reply(reply->body);
    if (!parsed)
        co_return fail(fmt::format("{}: bad JSON: {}", what, parsed.error().message()));
    co_return std::move(*parsed);
}

namespace {

// Puts the record in a "clients" directory beside the token, under the token's file name: dir/x
// becomes dir/clients/x. An error from token_path is passed on.
Result<fs::path> record_path(std::string_view server)
{
    auto token = TRY(token_path(server));
    return token.parent_path() / "clients" / token.filename();
}

}  // namespace

// Gives nothing for a missing or unreadable file, a bad document, a secret that cannot be opened,
// or a record without token endpoint or client id. The caller cannot tell these apart.
std::optional<SignInRecord> get_sign_in_record(std::string_view server)
{
    auto path = record_path(server);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto json = parse_json(ss.str());
    if (!json || !json->is_object())
        return std::nullopt;
    // A missing key reads as an empty string; the check further down decides which of them are
    // required.
    auto text = [&](const char* key) { return json->value(key, std::string()); };
    SignInRecord r;
    r.issuer = text("issuer");
    r.token_endpoint = text("token_endpoint");
    r.resource = text("resource");
    r.client.client_id = text("client_id");
    r.client.auth_method = text("token_endpoint_auth_method");
    r.client.source = text("client_source");
    // A stored null, written for a client without a secret, is skipped here and leaves
    // client_secret unset.
    if (auto it = json->find("client_secret"); it != json->end() && it->is_string()) {
        auto secret = open_at_rest(it->get<std::string>(), "the client secret of " + path->filename().string());
        // Going on without the secret would turn the client into one that cannot authenticate, so
        // the whole record is given up.
        if (!secret)
            return std::nullopt;
        r.client.client_secret = std::move(*secret);
    }
    if (r.token_endpoint.empty() || r.client.client_id.empty())
        return std::nullopt;
    // A record written before secrets were protected is protected now.
    if (auto it = json->find("client_secret"); it != json->end() && it->is_string() &&
                                               !it->get<std::string>().empty() &&
                                               !protect::is_protected(it->get<std::string>()))
        (void)store_sign_in_record(server, r);
    // The result of the rewrite is ignored because r is already complete and usable whether or not
    // it succeeded.
    return r;
}

// Path and sealed secret are worked out before the file is touched, so a failure in either leaves
// an existing record as it was.
Result<void> store_sign_in_record(std::string_view server, const SignInRecord& record)
{
    auto path = TRY(record_path(server));
    Json out = Json::object();
    out["issuer"] = record.issuer;
    out["token_endpoint"] = record.token_endpoint;
    out["resource"] = record.resource;
    out["client_id"] = record.client.client_id;
    out["client_secret"] =
        record.client.client_secret ? Json(TRY(seal_at_rest(*record.client.client_secret))) : Json(nullptr);
    out["token_endpoint_auth_method"] = record.client.auth_method;
    out["client_source"] = record.client.source;
    return write_private_file(path, to_pretty_json(out));
}

Result<void> remove_sign_in_record(std::string_view server)
{
    auto path = TRY(record_path(server));
    std::error_code ec;
    // Removing a file that does not exist sets no error, so a server without a record counts as
    // success.
    fs::remove(path, ec);
    if (ec)
        return fail(fmt::format("cannot remove {}: {}", path.native(), ec.message()));
    return {};
}

asio::awaitable<Result<McpToken>> refresh_recorded(std::string server, SignInRecord record)
{
    auto stored = get_mcp_token(server);
    if (!stored)
        co_return fail("No stored token for " + server);
    if (!stored->refresh_token)
        co_return fail("Token for " + server + " has no refresh token");
    // authenticated adds the client's own credentials to these three fields, as the recorded
    // auth_method says.
    TokenRequest request = authenticated({{"grant_type", "refresh_token"},
                                          {"refresh_token", *stored->refresh_token},
                                          {"resource", record.resource}},
                                         record.client);
    auto reply = co_await send_token_request(record.token_endpoint, std::move(request), "refresh");
    if (!reply)
        co_return fail(std::move(reply.error()));
    // A refresh answer may leave out the refresh token and the scope; the old ones then stay valid
    // and are carried over. The lifetime becomes a point in time: at second 1000 an expires_in of
    // 3600 is stored as 4600, and without one no expiry is stored.
    McpToken renewed{reply->access_token, reply->refresh_token ? reply->refresh_token : stored->refresh_token,
                     reply->expires_in ? std::optional<uint64_t>(now_seconds() + *reply->expires_in) : std::nullopt,
                     reply->scope ? reply->scope : stored->scope, server};
    // A token that could not be stored is reported as a failure, so the caller does not go on with
    // one the store lacks.
    auto written = store_mcp_token(renewed);
    if (!written)
        co_return fail(std::move(written.error()));
    co_return renewed;
}

}  // namespace pelunox::mcp::oauth
