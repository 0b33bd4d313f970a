#include "script_host/http_member.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/text/utf8.hpp"
#include "script_host/codec.hpp"
#include "script_host/json_text.hpp"
#include "script_host/tls.hpp"

namespace pelunox::script_host {

namespace {

bool token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

bool valid_header_value(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

bool visible_ascii(std::string_view v)
{
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// The insecure flags in their order of precedence.
bool insecure_request(const OJson& init)
{
    auto flag = [&](const char* name) -> std::optional<bool> {
        auto it = init.find(name);
        if (it == init.end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    if (auto v = flag("insecure"))
        return *v;
    if (auto v = flag("dangerAcceptInvalidCerts"))
        return *v;
    if (auto v = flag("rejectUnauthorized"))
        return !*v;
    return false;
}

std::string upper_case(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        Utf8Char c = utf8_decode(s, i);
        char32_t cp = c.code;
        if (cp >= 'a' && cp <= 'z')
            cp -= 32;
        else if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7))
            cp -= 32;
        if (c.valid)
            utf8_append(out, cp);
        else
            out += s[i];
        i += c.size;
    }
    return out;
}

// Whether one of the first 2,000 characters is a control character other
// than TAB, LF and CR.
bool looks_binary(std::string_view text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size() && count < 2000; ++count) {
        Utf8Char c = utf8_decode(text, i);
        i += c.size;
        char32_t cp = c.code;
        bool control = cp <= 0x08 || cp == 0x0B || cp == 0x0C || (cp >= 0x0E && cp <= 0x1F)
            || (cp >= 0x7F && cp <= 0x9F);
        if (control)
            return true;
    }
    return false;
}

}  // namespace

std::string error_answer(const std::string& message)
{
    OJson out;
    out["ok"] = false;
    out["error"] = message;
    return compact_json(out);
}

boost::asio::awaitable<std::string> http_request(std::shared_ptr<http::Client> shared, std::string url,
                                                 std::string init_text)
{
    OJson init;
    try {
        init = OJson::parse(init_text);
    } catch (const std::exception& e) {
        co_return error_answer(std::string("bad init: ") + e.what());
    }
    if (!init.is_object())
        init = OJson::object();

    std::shared_ptr<http::Client> client = shared;
    if (insecure_request(init))
        client = std::make_shared<http::Client>(co_await boost::asio::this_coro::executor, host_http_options(false));

    std::string method = "GET";
    if (auto it = init.find("method"); it != init.end() && it->is_string())
        method = upper_case(it->get<std::string>());
    if (!valid_token(method))
        co_return error_answer("bad method '" + method + "'");

    http::Request request;
    request.method = method;
    request.url = url;
    request.no_default_content_type = true;
    bool named_content_type = false;
    if (auto headers = init.find("headers"); headers != init.end() && headers->is_object()) {
        for (auto& [name, value] : headers->items()) {
            if (http::iequals(name, "content-type"))
                named_content_type = true;
            if (!value.is_string() || !valid_token(name))
                continue;
            std::string v = value.get<std::string>();
            if (!valid_header_value(v))
                continue;
            request.headers.add(name, v);
        }
    }
    if (auto body = init.find("body"); body != init.end()) {
        if (body->is_string()) {
            request.body = body->get<std::string>();
            if (!named_content_type)
                request.headers.add("Content-Type", "application/json");
        } else {
            request.body = compact_json(*body);
            if (!request.headers.has("content-type"))
                request.headers.add("Content-Type", "application/json");
        }
    }

    auto response = co_await client->send(std::move(request));
    if (!response)
        co_return error_answer(http::describe(response.error()));
    OJson headers = OJson::object();
    for (const auto& h : response->headers()) {
        if (visible_ascii(h.value)) {
            std::string name = h.name;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            headers[name] = h.value;
        }
    }
    int status = response->status();
    auto body = co_await response->read_all(std::numeric_limits<size_t>::max());
    if (!body)
        co_return error_answer("body: " + http::describe(body.error()));
    std::string text = utf8_lossy(*body);
    OJson out;
    out["ok"] = true;
    out["status"] = status;
    out["headers"] = std::move(headers);
    if (looks_binary(text))
        out["b64"] = base64_encode(*body);
    else
        out["text"] = std::move(text);
    co_return compact_json(out);
}

}  // namespace pelunox::script_host
