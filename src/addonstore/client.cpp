/*
 * Carries requests to the addon store and folds their outcomes into one answer shape.
 * store_json_call makes a client, adds the stored account's token, sends, and passes the result to
 * success_result, store_error or store_unreachable, the last two both ending in failure with 502.
 * Apart from that, versions are compared piece by piece as numbers, and a plugin folder's manifest
 * is read for its description and version.
 */
#include "addonstore/client.hpp"

#include <charconv>

#include "auth_pelunox/account.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"
#include "maker_addresses/addresses.hpp"
#include "plugins/manifest.hpp"
#include "stores/files.hpp"

namespace pelunox::addonstore {

namespace {

// A version piece: trimmed decimal with an optional "+"; anything else 0.
std::uint64_t version_piece(std::string_view piece)
{
    piece = unicode_trim(piece);
    // from_chars takes no leading plus, so one is removed by hand: "+7" gives 7, "++7" gives 0.
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece must be consumed, so "3-beta" counts as 0 and not as 3. A number too large
    // for 64 bits is 0 as well.
    if (ec != std::errc() || end != piece.data() + piece.size())
        return 0;
    return v;
}

std::vector<std::uint64_t> version_pieces(std::string_view v)
{
    // Yields at least one piece: "1.2" gives 1 and 2, "1." gives 1 and 0.
    std::vector<std::uint64_t> out;
    size_t start = 0;
    while (true) {
        size_t dot = v.find('.', start);
        out.push_back(version_piece(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return out;
}

// The body as JSON, or the text itself as a JSON string.
Json json_or_text(const std::string& body)
{
    // A successful answer that is not JSON is no error; its text is passed on as it came.
    auto parsed = parse_json(body);
    return parsed ? std::move(*parsed) : Json(body);
}

}  // namespace

StoreAnswer failure(unsigned status, std::string message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return {status, std::move(out)};
}

StoreAnswer success_result(Json result)
{
    Json out = Json::object();
    out["ok"] = true;
    out["result"] = std::move(result);
    return {200, std::move(out)};
}

std::string store_base() { return maker_addresses::store_base(); }

std::string item_url(std::string_view name) { return store_base() + "/" + percent_encode(name); }

std::unique_ptr<http::Client> http_client(asio::any_io_executor executor, std::chrono::milliseconds time_limit)
{
    http::ClientOptions options;
    options.timeout = time_limit;
    return std::make_unique<http::Client>(std::move(executor), std::move(options));
}

StoreAnswer store_error(std::uint16_t status, std::string_view text)
{
    auto trimmed = unicode_trim(text);
    // The store's own status shows only when its body is blank. A 404 with a message reaches the
    // caller as 502 with that message, a blank one as "store http 404".
    if (trimmed.empty())
        return failure(502, "store http " + std::to_string(status));
    return failure(502, std::string(trimmed));
}

StoreAnswer store_unreachable(const http::TransportError& error)
{
    return failure(502, "store unreachable: " + http::describe(error, kStoreWords));
}

asio::awaitable<StoreAnswer> store_json_call(std::filesystem::path data_dir, std::string method, std::string url,
                                             std::optional<Json> body, std::chrono::milliseconds time_limit)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = http_client(executor, time_limit);
    // The account is loaded for each call, not kept between calls. When nobody is signed in, the
    // request goes out without an Authorization header.
    const auto auth = auth_pelunox::load_auth(data_dir);
    http::Request req;
    req.method = std::move(method);
    req.url = std::move(url);
    // The client never logs header values, so the token stays out of logs.
    if (auth.signed_in())
        req.headers.add("Authorization", "Bearer " + auth.api_token, /*sensitive=*/true);
    if (body) {
        req.headers.add("Content-Type", "application/json");
        req.body = body->dump();
    }
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return store_unreachable(sent.error());
    const int status = sent->status();
    auto text = co_await sent->read_all();
    std::string received = text ? std::move(*text) : std::string();
    if (status < 200 || status > 299)
        co_return store_error(static_cast<std::uint16_t>(status), received);
    co_return success_result(json_or_text(received));
}

bool version_gt(std::string_view a, std::string_view b)
{
    // An empty version is unknown and compares as not greater on either side, so no update is
    // offered for it.
    if (a.empty() || b.empty())
        return false;
    const auto x = version_pieces(a);
    const auto y = version_pieces(b);
    // The first differing piece decides, as a number: "1.10" is greater than "1.9", which a text
    // comparison would reverse.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i])
            return x[i] > y[i];
    // With all shared pieces equal the longer version wins, and equal lengths give false, which
    // keeps the comparison strict.
    return x.size() > y.size();
}

std::pair<std::string, std::string> plugin_meta(const std::filesystem::path& plugin_dir)
{
    auto manifest = plugins::find_plugin_manifest(plugin_dir);
    if (!manifest)
        return {};
    auto text = stores::read_text_file(*manifest);
    // Both layers are tested, the read itself and the text inside it; if either is empty, the two
    // results are empty.
    if (!text || !*text)
        return {};
    auto parsed = parse_json(**text);
    if (!parsed || !parsed->is_object())
        return {};
    // A value of another type is treated like an absent key, so a version written as the number 2
    // gives "".
    auto text_of = [&](const char* key) {
        auto it = parsed->find(key);
        return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return {text_of("description"), text_of("version")};
}

}  // namespace pelunox::addonstore
