/*
 * Works out where and how to sign in for an MCP endpoint, from WWW-Authenticate challenges and
 * metadata documents fetched over HTTP. discover_authorization drives the search: it uses the
 * given challenge or probes for one, looks for resource metadata, then for the metadata of the
 * authorization servers named there. Without resource metadata it falls back to a document under
 * the server's own URL, then to the origin, then to assumed endpoints. The order matters because
 * the first usable answer ends the search. The mode of the result tells which path was taken; in
 * Fixed mode the server part stays unfilled.
 */
#include "mcp/oauth_discovery.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/ascii.hpp"
#include "http/client.hpp"
#include "http/headers.hpp"
#include "http/transport_error.hpp"
#include "mcp/oauth_tokens.hpp"
#include "url/url.hpp"

namespace pelunox::mcp::oauth {

namespace asio = boost::asio;

// The comparison is exact and parse_value stores names in lower case, so `name` must be given in
// lower case too.
std::optional<std::string> AuthChallenge::param(std::string_view name) const
{
    for (const auto& [key, value] : params)
        if (key == name)
            return value;
    return std::nullopt;
}

namespace {

bool token_char(char c)
{
    // The cast matters: std::isalnum is undefined for negative values, which a plain char above
    // 127 can have.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Leaves out '=', which a token68 may carry only at its end; parse_value counts those separately.
bool token68_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// A cursor over one header value.
struct Scanner {
    // A view, so the header value must outlive the scanner.
    std::string_view text;
    size_t at = 0;

    bool done() const { return at >= text.size(); }
    // The '\0' at the end lets callers compare the next character without testing for the end
    // first.
    char peek() const { return done() ? '\0' : text[at]; }
    void spaces()
    {
        while (!done() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    }
    // May return an empty string, and then the position has not moved; parse_value takes that as a
    // syntax error.
    std::string token()
    {
        size_t start = at;
        while (!done() && token_char(text[at]))
            ++at;
        return std::string(text.substr(start, at - start));
    }
    // Must be called with the position on the opening quote, and leaves it just after the closing
    // one. Gives nothing when the text ends before the closing quote.
    std::optional<std::string> quoted()
    {
        ++at;  // the opening quote
        std::string out;
        while (!done()) {
            char c = text[at++];
            if (c == '"')
                return out;
            // A backslash makes the next character literal, so \" adds a quote to the value
            // instead of ending it.
            if (c == '\\') {
                if (done())
                    return std::nullopt;
                c = text[at++];
            }
            out.push_back(c);
        }
        return std::nullopt;
    }
};

// Splits one header value into challenges. Commas separate parameters as well as challenges, so
// what follows a word decides: with '=' it is a parameter, otherwise a new scheme. Thus Bearer
// realm="x", scope="a b", Basic realm="y" gives a Bearer challenge with two parameters and a Basic
// one with one.
void parse_value(std::string_view value, std::vector<AuthChallenge>& out)
{
    Scanner s{value};
    std::optional<AuthChallenge> current;
    // Closes the current challenge. One that names a parameter twice is dropped whole, since it is
    // unclear which value counts; names are already in lower case, so Scope and scope collide.
    auto finish = [&] {
        if (!current)
            return;
        bool repeated = false;
        for (size_t i = 0; i < current->params.size(); ++i)
            for (size_t j = i + 1; j < current->params.size(); ++j)
                repeated = repeated || current->params[i].first == current->params[j].first;
        if (!repeated)
            out.push_back(std::move(*current));
        current.reset();
    };
    for (;;) {
        s.spaces();
        // Empty list elements are legal in HTTP lists, so a run of commas is skipped like a single
        // one.
        while (s.peek() == ',') {
            ++s.at;
            s.spaces();
        }
        if (s.done())
            break;
        std::string word = s.token();
        if (word.empty())
            break;  // a syntax error: what came before stands
        s.spaces();
        if (current && s.peek() == '=') {
            // A parameter of the current challenge.
            ++s.at;
            s.spaces();
            std::optional<std::string> v;
            if (s.peek() == '"')
                v = s.quoted();
            else
                v = s.token();
            // An unclosed quoted string stops the scan; the challenge keeps the parameters read
            // before it and is still added by the last finish().
            if (!v)
                break;
            current->params.emplace_back(ascii_lower(word), std::move(*v));
            continue;
        }
        // A new challenge: the word is its scheme, a token68 may follow
        // ("abc==" then a comma or the end; "name=value" is a parameter).
        finish();
        current = AuthChallenge{word, {}, std::nullopt};
        // Looks ahead without moving the scanner, because the text may turn out to be a parameter
        // that the next round has to read from its start.
        std::string_view rest = value.substr(s.at);
        size_t n = 0;
        while (n < rest.size() && token68_char(rest[n]))
            ++n;
        size_t eq = n;
        while (eq < rest.size() && rest[eq] == '=')
            ++eq;
        size_t next = eq;
        while (next < rest.size() && (rest[next] == ' ' || rest[next] == '\t'))
            ++next;
        // For "abc==" n is 3 and eq and next are 5, the end, so all five characters are the
        // token68. For realm="x" n is 5 and next is 6, where a quote stands, so nothing is
        // consumed.
        if (n > 0 && (next == rest.size() || rest[next] == ',')) {
            current->token68 = std::string(rest.substr(0, eq));
            s.at += next;
        }
    }
    // The last challenge has no following scheme to close it.
    finish();
}

// A missing key, a value that is not an array and an empty array all give an empty list; elements
// that are not strings are skipped.
std::vector<std::string> string_list(const Json& document, const char* key)
{
    std::vector<std::string> out;
    auto it = document.find(key);
    if (it == document.end() || !it->is_array())
        return out;
    for (const auto& v : *it)
        if (v.is_string())
            out.push_back(v.get<std::string>());
    return out;
}

// A null or a value of another type counts as absent.
std::optional<std::string> string_member(const Json& document, const char* key)
{
    auto it = document.find(key);
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// "/mcp//" becomes "/mcp" and "/" becomes empty, so that paths can be compared and joined without
// doubled slashes.
std::string path_without_slash(std::string_view path)
{
    std::string p(path);
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;
}

}  // namespace

std::vector<AuthChallenge> parse_www_authenticate(const std::vector<std::string>& values)
{
    std::vector<AuthChallenge> out;
    for (const auto& v : values)
        parse_value(v, out);
    return out;
}

namespace {
// Shared by the function that writes the text and the one that finds it again, so the two stay in
// step when the wording changes.
constexpr std::string_view kScopeMark = "HTTP 403 Forbidden: insufficient_scope: the server asks for the scope '";
}

// Packs the scopes into an error text from which insufficient_scopes_in can recover them: "a" and
// "b" end the text as 'a b'.
std::string insufficient_scope_text(const std::vector<std::string>& scopes)
{
    std::string joined;
    for (const auto& s : scopes)
        joined += (joined.empty() ? "" : " ") + s;
    return std::string(kScopeMark) + joined + "'";
}

// The mark may stand anywhere in the text, so callers can put their own words before it. A mark
// with no scopes gives an empty list, which differs from nothing at all.
std::optional<std::vector<std::string>> insufficient_scopes_in(std::string_view text)
{
    size_t at = text.find(kScopeMark);
    if (at == std::string_view::npos)
        return std::nullopt;
    // Reads up to the closing quote, or to the end of the text when there is none.
    std::string_view rest = text.substr(at + kScopeMark.size());
    return split_scopes(rest.substr(0, rest.find('\'')));
}

// Splits at spaces and keeps the first of equal scopes in its place: "a b  a" gives a, b.
std::vector<std::string> split_scopes(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        std::string word(text.substr(start, i - start));
        // The word is empty when the text ends in spaces.
        if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end())
            out.push_back(std::move(word));
    }
    return out;
}

// Gathers the header's lines in order, since a server may send several, and reads the first Bearer
// challenge; later ones are ignored. Without a scope parameter the scopes stay empty.
std::optional<BearerChallenge> bearer_challenge(const http::Headers& headers)
{
    std::vector<std::string> values;
    for (const auto& h : headers)
        if (http::iequals(h.name, "WWW-Authenticate"))
            values.push_back(h.value);
    for (const auto& c : parse_www_authenticate(values)) {
        if (!http::iequals(c.scheme, "Bearer"))
            continue;
        BearerChallenge b;
        b.resource_metadata = c.param("resource_metadata");
        if (auto scope = c.param("scope"))
            b.scopes = split_scopes(*scope);
        b.error = c.param("error");
        b.error_description = c.param("error_description");
        return b;
    }
    return std::nullopt;
}

// Keeps origin and path, without the query and without slashes at the end, so that one server
// written in different ways gives the same resource: a path of /mcp/?x=1 is reduced to /mcp.
Result<std::string> canonical_resource(std::string_view url)
{
    auto parsed = url::parse(url);
    if (!parsed || parsed->host.empty())
        return fail(fmt::format("'{}' is not an absolute URL with a host", url));
    return parsed->origin() + path_without_slash(parsed->path);
}

// For the path /mcp the candidates are /.well-known/oauth-protected-resource/mcp and then the same
// without /mcp. The more specific one comes first because the caller stops at the first document;
// the query goes only with that one.
std::vector<std::string> resource_metadata_urls(std::string_view endpoint)
{
    std::vector<std::string> out;
    auto parsed = url::parse(endpoint);
    if (!parsed)
        return out;
    std::string origin = parsed->origin();
    std::string path = path_without_slash(parsed->path);
    std::string query = parsed->query ? "?" + *parsed->query : "";
    if (!path.empty())
        out.push_back(origin + "/.well-known/oauth-protected-resource" + path + query);
    out.push_back(origin + "/.well-known/oauth-protected-resource");
    return out;
}

std::vector<std::string> authorization_metadata_urls(std::string_view issuer)
{
    std::vector<std::string> out;
    auto parsed = url::parse(issuer);
    if (!parsed)
        return out;
    std::string origin = parsed->origin();
    std::string path = path_without_slash(parsed->path);
    if (path.empty()) {
        out.push_back(origin + "/.well-known/oauth-authorization-server");
        out.push_back(origin + "/.well-known/openid-configuration");
    } else {
        // For an issuer path /t1 the well-known part goes between host and path in the first two
        // forms, as /.well-known/oauth-authorization-server/t1, and after the path in the third,
        // which is where OpenID Connect puts it.
        out.push_back(origin + "/.well-known/oauth-authorization-server" + path);
        out.push_back(origin + "/.well-known/openid-configuration" + path);
        out.push_back(origin + path + "/.well-known/openid-configuration");
    }
    return out;
}

// Accepts the document only when its resource covers the endpoint. For an endpoint path /mcp/v1
// the resource paths /mcp and an empty one fit, while /other or a different origin is refused.
Result<ResourceMetadata> parse_resource_metadata(const Json& document, std::string_view endpoint)
{
    if (!document.is_object())
        return fail("the protected resource metadata is not a JSON object");
    auto resource = string_member(document, "resource");
    if (!resource)
        return fail("the protected resource metadata names no resource");
    auto declared = canonical_resource(*resource);
    auto wanted = canonical_resource(endpoint);
    if (!declared || !wanted)
        return fail(fmt::format("the protected resource metadata names the resource '{}', not a URL", *resource));
    // Both were read above: each is its origin and its path.
    auto split = [](std::string_view read) {
        auto u = url::parse(read);
        return std::pair{u->origin(), path_without_slash(u->path)};
    };
    auto [declared_origin, declared_path] = split(*resource);
    auto [wanted_origin, wanted_path] = split(endpoint);
    // A resource for the whole origin, or a path the endpoint's lies under.
    const bool prefix = declared_path.empty() || path_text_is_under(declared_path, wanted_path);
    if (declared_origin != wanted_origin || !prefix)
        return fail(fmt::format("the protected resource metadata is for '{}', not for this server", *resource));
    ResourceMetadata out;
    // Stored in canonical form, so later requests name the resource without slashes at the end
    // even if the document had them.
    out.resource = *declared;
    out.authorization_servers = string_list(document, "authorization_servers");
    if (out.authorization_servers.empty())
        return fail("the protected resource metadata names no authorization server");
    out.scopes_supported = string_list(document, "scopes_supported");
    return out;
}

// An empty expected_issuer skips the issuer check, for the fallback where no issuer was announced.
// Otherwise the comparison is exact, down to a final slash, and a document without an issuer fails
// it.
Result<ServerMetadata> parse_server_metadata(const Json& document, std::string_view expected_issuer)
{
    if (!document.is_object())
        return fail("the authorization server metadata is not a JSON object");
    ServerMetadata m;
    m.issuer = string_member(document, "issuer").value_or("");
    if (!expected_issuer.empty() && m.issuer != expected_issuer)
        return fail(fmt::format("the authorization server metadata is for the issuer '{}', not '{}'", m.issuer,
                                expected_issuer));
    auto authorization = string_member(document, "authorization_endpoint");
    auto token = string_member(document, "token_endpoint");
    if (!authorization || !token)
        return fail("the authorization server metadata lacks its authorization or token endpoint");
    m.authorization_endpoint = *authorization;
    m.token_endpoint = *token;
    m.registration_endpoint = string_member(document, "registration_endpoint");
    m.code_challenge_methods = string_list(document, "code_challenge_methods_supported");
    m.token_endpoint_auth_methods = string_list(document, "token_endpoint_auth_methods_supported");
    m.scopes_supported = string_list(document, "scopes_supported");
    auto cimd = document.find("client_id_metadata_document_supported");
    // Only a JSON true counts; the string "true" or a missing key means no support.
    m.client_id_metadata_document_supported = cimd != document.end() && cimd->is_boolean() && cimd->get<bool>();
    auto types = string_list(document, "response_types_supported");
    // A missing list is accepted. The test asks for the key itself because string_list gives the
    // same empty list for a missing key and for one without usable entries.
    if (document.contains("response_types_supported") && std::find(types.begin(), types.end(), "code") == types.end())
        return fail("the authorization server does not offer the authorization code flow");
    return m;
}

namespace {

// Status 0 means no HTTP answer, with the reason in error. A status without json means a refusal
// or a body that could not be parsed.
struct Fetched {
    int status = 0;
    std::optional<Json> json;
    std::string error;  // the transport's, when there was no answer
};

// One GET, never following a redirect (discovery stays where it was sent).
asio::awaitable<Fetched> fetch_json(std::string url, bool legacy_header = false)
{
    Fetched out;
    // Refused before any connection is made; status stays 0, so callers treat it like a server
    // that did not answer.
    if (!may_carry_credentials(url)) {
        out.error = "neither https nor on this machine";
        co_return out;
    }
    auto executor = co_await asio::this_coro::executor;
    http::Client client(executor, {.timeout = std::chrono::seconds(10)});
    http::Request request{.url = url};
    request.headers.add("Accept", "application/json");
    if (legacy_header)
        request.headers.add("MCP-Protocol-Version", "2025-03-26");
    auto reply = co_await client.fetch(std::move(request), 1u << 20);
    if (!reply) {
        out.error = http::describe(reply.error());
        co_return out;
    }
    // Kept for failures as well, because discover_authorization treats a 404 differently from
    // other failures.
    out.status = reply->status;
    if (reply->status >= 200 && reply->status <= 299) {
        auto json = parse_json(reply->body);
        if (json)
            out.json = std::move(*json);
    }
    co_return out;
}

// The challenge of an initialize sent without a token.
asio::awaitable<std::optional<BearerChallenge>> probe(std::string endpoint)
{
    auto executor = co_await asio::this_coro::executor;
    http::Client client(executor, {.timeout = std::chrono::seconds(10)});
    http::Request request{.method = "POST", .url = endpoint};
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json, text/event-stream");
    request.body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                   R"("capabilities":{},"clientInfo":{"name":"pelunox","version":"1"}}})";
    auto reply = co_await client.send(std::move(request));
    // Only these two statuses are read for a challenge. Any other answer, success included, gives
    // nothing, and discovery goes on with the well-known URLs.
    if (!reply || (reply->status() != 401 && reply->status() != 403))
        co_return std::nullopt;
    co_return bearer_challenge(reply->headers());
}

}  // namespace

// A challenge the caller already has saves the probe request. An endpoint that is not a URL with a
// host fails before any traffic.
asio::awaitable<Result<Discovery>> discover_authorization(std::string endpoint,
                                                          std::optional<BearerChallenge> challenge)
{
    auto resource = canonical_resource(endpoint);
    if (!resource)
        co_return fail(std::move(resource.error()));
    if (!challenge)
        challenge = co_await probe(endpoint);

    Discovery found;
    found.resource = *resource;
    // Scopes from the challenge take precedence; those of the resource metadata are used further
    // down only if these are empty.
    if (challenge)
        found.scopes = challenge->scopes;

    // The protected resource metadata: the challenge's URL, else the
    // well-known ones.
    std::optional<ResourceMetadata> prm;
    std::vector<std::string> candidates;
    if (challenge && challenge->resource_metadata)
        candidates.push_back(*challenge->resource_metadata);
    for (auto& url : resource_metadata_urls(endpoint))
        candidates.push_back(std::move(url));
    for (const auto& url : candidates) {
        Fetched got = co_await fetch_json(url);
        // A missing document, a refused URL and a body that is not JSON all lead to the next
        // candidate; only a document that was read and does not fit ends the search.
        if (!got.json)
            continue;
        auto parsed = parse_resource_metadata(*got.json, endpoint);
        if (!parsed)
            co_return fail(std::move(parsed.error()));  // a document for someone else: stop here
        prm = std::move(*parsed);
        found.resource_metadata_url = url;
        break;
    }

    if (prm) {
        found.mode = DiscoveryMode::Standard;
        // Replaces the endpoint's own address with the declared resource, which may cover more:
        // for the endpoint path /mcp/v1 it can be /mcp.
        found.resource = prm->resource;
        if (found.scopes.empty())
            found.scopes = prm->scopes_supported;
        // Holds the latest reason a document was rejected, so that the final error names it; this
        // text remains when none was found.
        std::string last = "no authorization server metadata was found";
        for (const auto& issuer : prm->authorization_servers) {
            for (const auto& url : authorization_metadata_urls(issuer)) {
                Fetched got = co_await fetch_json(url);
                if (!got.json)
                    continue;
                auto parsed = parse_server_metadata(*got.json, issuer);
                if (!parsed) {
                    last = parsed.error().message();
                    break;  // a mismatch is not a missing file: next issuer
                }
                found.server = std::move(*parsed);
                co_return found;
            }
        }
        // Once resource metadata exists there is no fallback to the older flows, even if its
        // servers all fail.
        co_return fail(fmt::format("OAuth discovery for {} failed: {}", endpoint, last));
    }

    // No resource metadata. A document under the server's own URL (not at
    // its origin) belongs to the fixed client's flow; otherwise the older
    // revision's discovery at the origin.
    auto parsed_endpoint = url::parse(endpoint);
    if (!parsed_endpoint)
        co_return fail(fmt::format("OAuth discovery for {} failed: {}", endpoint, parsed_endpoint.error().message()));
    std::string origin = parsed_endpoint->origin();
    std::string own = normalized_server_url(endpoint) + "/.well-known/oauth-authorization-server";
    // For a server at its origin both URLs are the same, and the request below asks for that
    // document anyway.
    if (own != origin + "/.well-known/oauth-authorization-server") {
        Fetched got = co_await fetch_json(own);
        // The document's presence alone selects the mode; its content is not read.
        if (got.json) {
            found.mode = DiscoveryMode::Fixed;
            co_return found;
        }
    }
    Fetched legacy = co_await fetch_json(origin + "/.well-known/oauth-authorization-server", true);
    if (legacy.json) {
        // Without resource metadata no issuer was announced, so there is none to compare with. A
        // document that fails to parse came with a 2xx status, so the 404 step is skipped and the
        // result is Fixed.
        auto parsed = parse_server_metadata(*legacy.json, "");
        if (parsed) {
            found.mode = DiscoveryMode::Legacy;
            found.server = std::move(*parsed);
            co_return found;
        }
    }
    // Without any document: the older defaults when the origin has a token
    // endpoint, else the fixed client's defaults under the server's URL.
    if (legacy.status == 404) {
        // Reached only on a 404: a timeout or a server error says nothing about which files exist,
        // and leads to Fixed.
        auto executor = co_await asio::this_coro::executor;
        http::Client client(executor, {.timeout = std::chrono::seconds(10)});
        http::Request request{.method = "POST", .url = origin + "/token"};
        request.headers.add("Content-Type", "application/x-www-form-urlencoded");
        // Names a grant but carries no code, so it serves only to see whether the endpoint exists.
        // A 400 counts as present; 404, 405 or no answer as absent.
        request.body = "grant_type=authorization_code";
        auto reply = co_await client.fetch(std::move(request), 64u << 10);
        if (reply && reply->status != 404 && reply->status != 405) {
            found.mode = DiscoveryMode::Legacy;
            // Marks the endpoints as assumed, which lets obtain_client carry on with the fixed
            // client when registration at /register fails.
            found.defaults = true;
            found.server.issuer = origin;
            found.server.authorization_endpoint = origin + "/authorize";
            found.server.token_endpoint = origin + "/token";
            found.server.registration_endpoint = origin + "/register";
            co_return found;
        }
    }
    // Resource and challenge scopes found earlier stay in the result; the endpoints are left for
    // the caller to fill in.
    found.mode = DiscoveryMode::Fixed;
    co_return found;
}

}  // namespace pelunox::mcp::oauth
