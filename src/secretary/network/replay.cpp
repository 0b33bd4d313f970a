#include "secretary/network/replay.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/percent.hpp"
#include "core/text/unicode.hpp"
#include "secretary/adapters/runner.hpp"
#include "url/url.hpp"

namespace pelunox::secretary::network {

namespace {

constexpr size_t kReplayTextUnits = 262144;

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The value of the named argument when it is there and not empty.
std::optional<std::string> filled(const Args& args, std::string_view name)
{
    auto it = std::ranges::find_if(args, [&](const auto& a) { return a.first == name; });
    if (it == args.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

bool is_json_shaped(std::string_view text)
{
    text = unicode_trim_start(text);
    return !text.empty() && (text.front() == '{' || text.front() == '[');
}

Result<std::string> literal(const Json& value, const char* what)
{
    try {
        return value.dump();
    } catch (const std::exception& e) {
        return fail(fmt::format("{} encode: {}", what, e.what()));
    }
}

}  // namespace

bool substitute_template_value(Json& value, const std::vector<std::string>& names, const Args& args)
{
    if (value.is_object() || value.is_array()) {
        for (auto& item : value)
            if (!substitute_template_value(item, names, args))
                return false;
        return true;
    }
    if (!value.is_string())
        return true;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return true;
    const std::string inside = text.substr(1, text.size() - 2);
    if (std::ranges::find(names, inside) == names.end())
        return true;
    const size_t first = inside.find_first_not_of("{}");
    const std::string name = first == std::string::npos ? "" : inside.substr(first, inside.find_last_not_of("{}") - first + 1);
    auto v = filled(args, name);
    if (!v)
        return false;
    value = *v;
    return true;
}

std::optional<HttpRequest> render_request(const NetworkFingerprint& fp, const Args& args)
{
    if (fp.method.empty() || fp.url_template.empty())
        return std::nullopt;
    std::string url = fp.url_template;
    std::string body = fp.body_template;
    const bool json_body = is_json_shaped(body);
    if (!fp.arg_placeholders.empty() && args.empty())
        return std::nullopt;
    for (const auto& name : fp.arg_placeholders) {
        auto v = filled(args, name);
        if (!v)
            return std::nullopt;
        replace_all(url, placeholder(name), percent_encode(*v));
    }
    // A placeholder not listed, or a literal brace, is never sent.
    if (url.find_first_of("{}") != std::string::npos)
        return std::nullopt;
    if (!unicode_blank(body)) {
        if (json_body) {
            auto parsed = parse_json(body);
            if (!parsed || !substitute_template_value(*parsed, fp.arg_placeholders, args))
                return std::nullopt;
            body = to_compact_json(*parsed);
        } else {
            for (const auto& name : fp.arg_placeholders) {
                auto v = filled(args, name);
                if (!v)
                    return std::nullopt;
                replace_all(body, placeholder(name), percent_encode(*v));
            }
        }
    }
    HttpRequest out;
    out.method = fp.method;
    out.url = std::move(url);
    for (const auto& [k, v] : fp.request_headers)
        if (k != "Content-Length" && k != "content-length")
            out.headers[k] = v;
    if (fp.method != "GET" && fp.method != "HEAD" && !unicode_blank(body))
        out.body = std::move(body);
    return out;
}

std::optional<std::string> url_origin(std::string_view text)
{
    // An app's origin is never given with credentials in it.
    auto u = url::parse(text);
    if (!u || !u->user.empty() || !u->password.empty())
        return std::nullopt;
    return adapter::origin_of(text);
}

std::vector<std::string> app_origins(std::string_view app_url, const skills::WebAdapter* adapter)
{
    std::vector<std::string> out;
    auto add = [&](std::string_view url) {
        if (auto o = url_origin(url); o && std::ranges::find(out, *o) == out.end())
            out.push_back(*o);
    };
    add(app_url);
    if (adapter)
        for (const auto& o : adapter->allowed_origins())
            add(o);
    return out;
}

bool in_origins(std::string_view url, const std::vector<std::string>& origins)
{
    auto o = url_origin(url);
    return o && std::ranges::find(origins, *o) != origins.end();
}

Result<void> fill_auth_marker(HttpRequest& request, std::string_view token, const std::vector<std::string>& origins)
{
    const bool marked = std::ranges::any_of(
        request.headers, [](const auto& h) { return h.second.find(kAuthMarker) != std::string::npos; });
    if (!marked)
        return ok();
    if (!in_origins(request.url, origins))
        return fail("the session token goes only to the app's own origins, not to " + request.url);
    for (auto& [_, value] : request.headers)
        replace_all(value, kAuthMarker, token);
    return ok();
}

Result<std::string> replay_script(const HttpRequest& request)
{
    const std::string url = TRY(literal(Json(request.url), "url"));
    const std::string method = TRY(literal(Json(request.method), "method"));
    Json headers = Json::object();
    for (const auto& [k, v] : request.headers)
        headers[k] = v;
    const std::string header_object = TRY(literal(headers, "headers"));
    const std::string body = request.body ? TRY(literal(Json(*request.body), "body")) : std::string("undefined");
    return fmt::format(
        "(async()=>{{try{{const resp=await fetch({},{{method:{},headers:{},body:{},credentials:'include'}});"
        "const text=await resp.text();return JSON.stringify({{status:resp.status,text:text.slice(0,{})}});}}"
        "catch(e){{return JSON.stringify({{status:0,text:String(e)}});}}}})()",
        url, method, header_object, body, kReplayTextUnits);
}

asio::awaitable<Result<ReplayResponse>> replay_in_page(std::shared_ptr<CdpBackend> browser, HttpRequest request,
                                                       std::vector<std::string> origins)
{
    // The fetch carries the page's cookies: never to a host outside the app.
    if (!in_origins(request.url, origins))
        co_return fail("network replay refused: " + request.url + " is not on an origin of the app");
    auto script = replay_script(request);
    if (!script)
        co_return tl::unexpected(script.error());
    auto value = co_await browser->eval_raw(*script);
    if (!value)
        co_return fail("network replay failed: " + value.error().message());
    if (!value->is_string())
        co_return fail("network replay produced no usable result");
    auto parsed = parse_json(value->get<std::string>());
    if (!parsed)
        co_return fail("network replay produced no usable result");
    ReplayResponse out;
    if (parsed->is_object()) {
        if (auto s = parsed->find("status"); s != parsed->end() && s->is_number_unsigned())
            out.status = static_cast<uint16_t>(s->get<uint64_t>() & 0xffff);
        if (auto t = parsed->find("text"); t != parsed->end() && t->is_string())
            out.text = t->get<std::string>();
    }
    co_return out;
}

}  // namespace pelunox::secretary::network
