#include "api/middleware.hpp"

#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/random.hpp"
#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"
#include "core/text/sha256.hpp"
#include "http/reach.hpp"

namespace pelunox::api {

namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

bool all_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A character of a registered name or IPv4 address (unreserved, "%" of a
// percent-encoding, sub-delims): no "@", ":", "/", "[", "]" or white space.
bool reg_name_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z'))
        return true;
    return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The host of a Host header value, read as host [":" port] with host an
// IP literal in brackets, an IPv4 address or a registered name ("[::1]:8090"
// gives "::1"); empty when the value is not of that form (user information,
// a second colon, a port that is not a number, ...).
std::string_view host_part(std::string_view v)
{
    v = trim_ows(v);
    std::string_view host;
    std::string_view rest;
    if (!v.empty() && v.front() == '[') {
        auto close = v.find(']');
        if (close == std::string_view::npos)
            return {};
        host = v.substr(1, close - 1);
        rest = v.substr(close + 1);
        if (host.find_first_of("[]@/") != std::string_view::npos)
            return {};
    } else {
        auto colon = v.find(':');
        host = v.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
        if (!std::all_of(host.begin(), host.end(), reg_name_char))
            return {};
    }
    if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1))))
        return {};
    return host;
}

bool granted_origin(const Request& req, const SecurityOptions& opts, std::string_view origin)
{
    auto p = opts.port;
    if (origin == fmt::format("http://127.0.0.1:{}", p) || origin == fmt::format("http://localhost:{}", p) ||
        origin == fmt::format("http://[::1]:{}", p))
        return true;
    for (const auto& o : opts.extra_origins)
        if (origin == o)
            return true;
    // With a password the UI may be loaded from any address of this machine;
    // its own requests then name the host it came from.
    if (opts.password)
        if (auto host = req.headers.find("host"); host && origin == "http://" + *host)
            return true;
    return false;
}

bool visible_ascii(std::string_view s)
{
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 32 && u <= 126)))
            return false;
    }
    return true;
}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    // Runs over the whole expected text whatever the input, so the time
    // does not tell how much of it matched.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char y = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
        diff |= static_cast<unsigned char>(a[i]) ^ y;
    }
    return diff == 0;
}

}  // namespace

bool is_loopback_host(std::string_view header)
{
    auto h = host_part(header);
    if (h.empty())
        return false;
    if (iequals(h, "localhost") || iequals(h, "localhost."))
        return true;
    in_addr v4{};
    std::string text(h);
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

std::optional<Response> check_host_and_origin(const Request& req, const SecurityOptions& opts)
{
    // Two Host (or Origin) fields name two hosts: which one a check reads
    // and which one a later reader takes must never differ.
    auto named = [&req](std::string_view name) {
        return std::count_if(req.headers.fields().begin(), req.headers.fields().end(),
                             [name](const Headers::Field& f) { return iequals(f.name, name); });
    };
    if (named("host") > 1)
        return error_response(400, "a request names one Host");
    if (named("origin") > 1)
        return error_response(400, "a request names one Origin");
    if (req.headers.has(http::kModelFetchHeader))
        return error_response(403, "this API does not answer the model's web tools");
    if (!opts.password) {
        if (auto host = req.headers.find("host"); host && !is_loopback_host(*host))
            return error_response(403, "this API only answers requests addressed to 127.0.0.1 or localhost");
    }
    if (auto origin = req.headers.find("origin"); origin && !granted_origin(req, opts, *origin))
        return error_response(403, "requests from other web pages are not allowed");
    return std::nullopt;
}

std::string basic_auth_value(const std::string& password)
{
    return "Basic " + base64_encode(":" + password);
}

std::optional<std::string> basic_auth_password(std::string_view value)
{
    value = trim_ows(value);
    auto space = value.find_first_of(" \t");
    if (space == std::string_view::npos || !iequals(value.substr(0, space), "basic"))
        return std::nullopt;
    auto token = trim_ows(value.substr(space));
    auto decoded = base64_decode_checked(token);
    if (!decoded)
        return std::nullopt;
    auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return decoded->substr(colon + 1);
}

std::optional<Response> require_auth(const Request& req, const std::string& password)
{
    if (req.method == Method::Options)
        return std::nullopt;
    // The liveness probe of other processes carries no credentials; the
    // health answer reveals nothing but the process role.
    if ((req.method == Method::Get || req.method == Method::Head) && req.path == "/api/health")
        return std::nullopt;
    const std::string* given = req.headers.find("authorization");
    if (given && visible_ascii(*given))
        if (auto offered = basic_auth_password(*given); offered && constant_time_equal(password, *offered))
            return std::nullopt;
    Response r = json_response(401, Json{{"error", "Unauthorized"}});
    r.headers.add("www-authenticate", "Basic realm=\"PeluNox\"");
    return r;
}

std::string page_cookie_name(std::uint16_t port) { return fmt::format("pelunox_page_{}", port); }

namespace {

// The name under which earlier versions kept the user's token itself in
// the browser, for a year: the one-time link clears it.
std::string old_token_cookie_name(std::uint16_t port) { return fmt::format("pelunox_token_{}", port); }

}  // namespace

bool credential_exempt(const Request& req, bool ui_path)
{
    if (req.method == Method::Options)
        return true;
    bool reads = req.method == Method::Get || req.method == Method::Head;
    if (reads && (req.path == "/api/health" || req.path == "/api/pelunox/callback"))
        return true;
    if (req.path.starts_with("/api/plugin-host/"))
        return true;
    if (req.method == Method::Post && req.path.starts_with("/hook/"))
        return true;
    return ui_path && reads;
}

namespace {

// The value of the first cookie named `name` in the request's Cookie fields.
std::optional<std::string_view> cookie_value(const Request& req, std::string_view name)
{
    for (const auto& f : req.headers.fields()) {
        if (!iequals(f.name, "cookie"))
            continue;
        std::string_view rest = f.value;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            auto pair = trim_ows(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto eq = pair.find('=');
            if (eq != std::string_view::npos && trim_ows(pair.substr(0, eq)) == name)
                return trim_ows(pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

// The token of an Authorization value of the Bearer scheme (the scheme in
// any case); nothing for another scheme.
std::optional<std::string_view> bearer_token(std::string_view value)
{
    value = trim_ows(value);
    auto space = value.find_first_of(" \t");
    if (space == std::string_view::npos || !iequals(value.substr(0, space), "bearer"))
        return std::nullopt;
    auto token = trim_ows(value.substr(space));
    if (token.empty())
        return std::nullopt;
    return token;
}

}  // namespace

bool holds_credential(const Request& req, const SecurityOptions& opts)
{
    bool held = false;
    auto& pages = pages_of(opts);
    // Every field is looked at, whatever comes first: a call relayed for a
    // share carries the caller's field before this manager's own.
    for (const auto& f : req.headers.fields()) {
        if (!iequals(f.name, "authorization") || !visible_ascii(f.value))
            continue;
        if (opts.token)
            if (auto given = bearer_token(f.value)) {
                if (constant_time_equal(*opts.token, *given))
                    held = true;
                // A page that holds its key in its own storage (the desktop
                // window's) sends it so.
                else if (pages.use_key(opts.port, *given))
                    held = true;
            }
        if (opts.password)
            if (auto offered = basic_auth_password(f.value); offered && constant_time_equal(*opts.password, *offered))
                held = true;
    }
    if (opts.token)
        if (auto given = cookie_value(req, page_cookie_name(opts.port)); given && pages.use_key(opts.port, *given))
            held = true;
    return held;
}

std::optional<Response> require_credential(const Request& req, const SecurityOptions& opts, bool ui_path)
{
    if (!opts.token && !opts.password)
        return std::nullopt;
    if (credential_exempt(req, ui_path) || holds_credential(req, opts))
        return std::nullopt;
    if (opts.is_plugin_token)
        for (const auto& f : req.headers.fields())
            if (iequals(f.name, "authorization"))
                if (auto given = bearer_token(f.value); given && opts.is_plugin_token(*given))
                    return error_response(403, "a plugin's token reaches only that plugin's own routes");
    // A service with the password alone (no manager's) answers as the
    // password's check always has.
    Response r = json_response(
        401, Json{{"error", opts.token ? "Unauthorized: this API answers only the user's own PeluNox. Open the "
                                         "interface with `pelunox web` (or the desktop window); a script sends the "
                                         "credential of ~/.config/pelunox/api.token as `Authorization: Bearer "
                                         "<token>`."
                                       : "Unauthorized"}});
    r.headers.add("www-authenticate", opts.password ? "Basic realm=\"PeluNox\"" : "Bearer realm=\"PeluNox\"");
    return r;
}

namespace {

// Whether a request's Accept-Language ranks Persian above English (the
// languages the page without the credential speaks); English otherwise.
bool prefers_persian(const Request& req)
{
    double fa = 0, en = 0;
    std::size_t fa_at = 0, en_at = 0, at = 0;
    for (const auto& f : req.headers.fields()) {
        if (!iequals(f.name, "accept-language"))
            continue;
        std::string_view rest = f.value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto item = trim_ows(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            ++at;
            auto semi = item.find(';');
            auto tag = trim_ows(item.substr(0, semi));
            double q = 1;
            if (semi != std::string_view::npos) {
                auto param = trim_ows(item.substr(semi + 1));
                if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                    try {
                        q = std::stod(std::string(param.substr(2)));
                    } catch (...) {
                        q = 0;
                    }
                }
            }
            auto primary = tag.substr(0, tag.find('-'));
            // The first naming of a language counts, as the list is read.
            if (iequals(primary, "fa") && fa_at == 0) {
                fa = q;
                fa_at = at;
            } else if (iequals(primary, "en") && en_at == 0) {
                en = q;
                en_at = at;
            }
        }
    }
    if (fa <= 0)
        return false;
    return fa > en || (fa == en && (en_at == 0 || fa_at < en_at));
}

}  // namespace

Response no_credential_page(const Request& req, bool used_link)
{
    const bool fa = prefers_persian(req);
    std::string text = fmt::format(R"HTML(<!doctype html>
<html lang="{}" dir="{}"><head><meta charset="utf-8"><title>PeluNox</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body{{font-family:system-ui,sans-serif;max-width:36rem;margin:4rem auto;padding:0 1rem;line-height:1.5}}
code{{background:#eee;padding:0 .25rem;border-radius:.2rem;unicode-bidi:isolate;direction:ltr}}</style></head>
<body><main class="no-credential"><h1>{}</h1>
)HTML",
                                   fa ? "fa" : "en", fa ? "rtl" : "ltr",
                                   fa ? "PeluNox را از رایانهٔ خودتان باز کنید" : "Open PeluNox from your computer");
    if (used_link)
        text += fa ? "<p>این پیوند پیش‌تر به کار رفته است یا PeluNox دیگر آن را "
                     "نمی‌شناسد.</p>\n"
                   : "<p>This link has been used already or is no longer known to PeluNox.</p>\n";
    text +=
        fa ? R"HTML(<p>این نشانی فقط به رابطی پاسخ می‌دهد که PeluNox برای شما باز می‌کند. در پایانه
<code>pelunox web</code> را اجرا کنید (یا پنجرهٔ رومیزی، <code>pelunox</code>، را باز کنید):
رابط را با اعتبارنامهٔ شما در مرورگرتان باز می‌کند.</p>
</main></body></html>
)HTML"
           : R"HTML(<p>This address answers only the interface that PeluNox opens for you. Run
<code>pelunox web</code> in a terminal (or start the desktop window, <code>pelunox</code>):
it opens the interface in your browser with your credential.</p>
</main></body></html>
)HTML";
    Response r;
    r.status = 401;
    r.headers.add("content-type", "text/html; charset=utf-8");
    r.headers.add("cache-control", "no-store");
    r.headers.add("vary", "accept-language");
    r.headers.add("content-language", fa ? "fa" : "en");
    r.body = std::move(text);
    return r;
}

bool is_interface_page(std::string_view path)
{
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.find('.') == std::string_view::npos || last.ends_with(".html");
}

namespace {

// `count` random bytes as hexadecimal digits.
std::string random_hex(std::size_t count) { return hex_lower(random_bytes(count)); }

std::chrono::nanoseconds since_boot()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

PageCredentials::PageCredentials(Clock clock) : clock_(clock ? std::move(clock) : Clock(since_boot)) {}

std::string PageCredentials::mint_code()
{
    auto code = random_hex(24);
    auto now = clock_();
    std::lock_guard lock(mu_);
    std::erase_if(codes_, [now](const Code& c) { return now - c.made >= kCodeLife; });
    codes_.push_back({sha256_hex(code), now});
    if (codes_.size() > kCodesKept)
        codes_.erase(codes_.begin(), codes_.begin() + static_cast<std::ptrdiff_t>(codes_.size() - kCodesKept));
    return code;
}

bool PageCredentials::take_code(std::string_view code)
{
    if (code.empty())
        return false;
    auto digest = sha256_hex(code);
    auto now = clock_();
    std::lock_guard lock(mu_);
    auto it = std::find_if(codes_.begin(), codes_.end(), [&](const Code& c) { return c.digest == digest; });
    if (it == codes_.end())
        return false;
    bool fresh = now - it->made < kCodeLife;
    codes_.erase(it);
    return fresh;
}

std::string PageCredentials::open_key(std::uint16_t port)
{
    auto key = random_hex(32);
    auto now = clock_();
    std::lock_guard lock(mu_);
    std::erase_if(keys_, [now](const auto& k) { return now - k.second.used >= kKeyIdle; });
    while (keys_.size() >= kKeysKept)
        keys_.erase(std::min_element(keys_.begin(), keys_.end(),
                                     [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    keys_.emplace(sha256_hex(key), Key{port, now});
    return key;
}

bool PageCredentials::use_key(std::uint16_t port, std::string_view key)
{
    if (key.empty())
        return false;
    auto digest = sha256_hex(key);
    auto now = clock_();
    std::lock_guard lock(mu_);
    auto it = keys_.find(digest);
    if (it == keys_.end() || it->second.port != port)
        return false;
    if (now - it->second.used >= kKeyIdle) {
        keys_.erase(it);
        return false;
    }
    it->second.used = now;
    return true;
}

PageCredentials& page_credentials()
{
    static PageCredentials* pages = new PageCredentials;
    return *pages;
}

std::string mint_open_code() { return page_credentials().mint_code(); }

std::string open_link(std::uint16_t port, const std::string& code)
{
    return fmt::format("http://127.0.0.1:{}/open?code={}", port, code);
}

std::optional<Response> open_link_answer(const Request& req, const SecurityOptions& opts)
{
    if (!opts.token || req.path != "/open" || (req.method != Method::Get && req.method != Method::Head))
        return std::nullopt;
    auto& pages = pages_of(opts);
    std::string_view code;
    std::string_view rest = req.query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.starts_with("code="))
            code = pair.substr(5);
    }
    if (code.empty() || !pages.take_code(code))
        return no_credential_page(req, true);
    // The interface is reached by a navigation of this page's own rather
    // than by a redirect: a browser that came here from another page (the
    // local page `pelunox web` hands it) sends a SameSite=Strict cookie
    // only on a navigation that starts at this origin. The code leaves the
    // address bar and the history with it.
    Response r;
    r.status = 200;
    r.headers.add("content-type", "text/html; charset=utf-8");
    r.body = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>PeluNox</title>\n"
             "<script>location.replace(\"/\")</script>\n"
             "<noscript><meta http-equiv=\"refresh\" content=\"0;url=/\"></noscript></head>\n"
             "<body><a href=\"/\">PeluNox</a></body></html>\n";
    r.headers.add("cache-control", "no-store");
    r.headers.add("referrer-policy", "no-referrer");
    // A session cookie: the browser keeps it in memory only.
    r.headers.add("set-cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", page_cookie_name(opts.port),
                                            pages.open_key(opts.port)));
    // The user's token that an earlier version left in this browser goes.
    r.headers.add("set-cookie",
                  fmt::format("{}=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0", old_token_cookie_name(opts.port)));
    return r;
}

Response cors_preflight(const Request& req, const SecurityOptions& opts)
{
    Response r = empty_response(200);
    if (auto origin = req.headers.find("origin"))
        r.headers.add("access-control-allow-origin", *origin);
    r.headers.add("vary", std::string(kVary));
    r.headers.add("access-control-allow-methods", "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    r.headers.add("access-control-allow-headers", "content-type,authorization,x-company-id");
    return r;
}

void add_cors_headers(const Request& req, Response& res, const SecurityOptions& opts)
{
    // Only granted origins reach this point (others were refused).
    if (auto origin = req.headers.find("origin"))
        res.headers.add("access-control-allow-origin", *origin);
    res.headers.add("vary", std::string(kVary));
}

}  // namespace pelunox::api
