#include "secretary/network/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <compare>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "url/url.hpp"

namespace pelunox::secretary::network {

namespace {

constexpr size_t kShapeKeys = 8;
constexpr size_t kSummaryLines = 12;

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

void add_name(std::vector<std::string>& names, const std::string& name)
{
    if (std::ranges::find(names, name) == names.end())
        names.push_back(name);
}

// Splits "a&b&c" (or "/a/b") and joins it back after `each` rewrote parts.
template <typename Each>
std::string rewrite_parts(std::string_view text, char sep, Each each)
{
    std::string out;
    size_t at = 0;
    while (true) {
        size_t end = text.find(sep, at);
        std::string part(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        out += each(part);
        if (end == std::string_view::npos)
            break;
        out += sep;
        at = end + 1;
    }
    return out;
}

// Replaces "key=value" values equal to one of the variants; true when one was.
std::string template_pairs(std::string_view text, const std::vector<std::string>& variants,
                           const std::string& ph, bool& hit)
{
    return rewrite_parts(text, '&', [&](const std::string& pair) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos)
            return pair;
        std::string value = pair.substr(eq + 1);
        if (std::ranges::find(variants, value) == variants.end())
            return pair;
        hit = true;
        return pair.substr(0, eq + 1) + ph;
    });
}

std::vector<std::string> variants_of(const std::string& value)
{
    std::vector<std::string> out{percent_encode(value)};
    if (out[0] != value)
        out.push_back(value);
    return out;
}

// Templates whole path segments and whole query values; the scheme, the
// host and the fragment stay as captured.
std::string template_url(const std::string& url, const Args& args, std::vector<std::string>& names)
{
    // A URL the reader cannot take is templated as a path of its own.
    auto u = url::parse(url);
    std::string path = u ? u->path : url;
    std::string query = u && u->query ? *u->query : "";
    const bool has_query = u && u->query;
    const std::string tail = u && u->fragment ? "#" + *u->fragment : "";
    const std::string whole = u ? u->href() : url;
    const std::string head =
        whole.substr(0, whole.size() - path.size() - (has_query ? query.size() + 1 : 0) - tail.size());
    for (const auto& [name, value] : args) {
        if (value.size() < 2)
            continue;
        const auto variants = variants_of(value);
        const std::string ph = placeholder(name);
        bool hit = false;
        path = rewrite_parts(path, '/', [&](const std::string& segment) {
            if (std::ranges::find(variants, segment) == variants.end())
                return segment;
            hit = true;
            return ph;
        });
        if (has_query)
            query = template_pairs(query, variants, ph, hit);
        if (hit)
            add_name(names, name);
    }
    return head + path + (has_query ? "?" + query : "") + tail;
}

std::string template_body(const std::string& body, const Args& args, std::vector<std::string>& names)
{
    if (body.empty())
        return {};
    if (auto parsed = parse_json(body)) {
        std::vector<std::string> found;
        substitute_in_value(*parsed, args, found);
        for (const auto& n : found)
            add_name(names, n);
        // A JSON body whose walk replaced nothing stays as captured.
        return found.empty() ? body : to_compact_json(*parsed);
    }
    // A form body: whole field values only.
    std::string out = body;
    for (const auto& [name, value] : args) {
        if (value.size() < 2)
            continue;
        bool hit = false;
        out = template_pairs(out, variants_of(value), placeholder(name), hit);
        if (hit)
            add_name(names, name);
    }
    return out;
}

std::vector<std::string> response_shape_of(const std::string& body)
{
    std::vector<std::string> keys;
    auto parsed = parse_json(body);
    if (!parsed)
        return keys;
    const Json* object = &*parsed;
    if (parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object())
        object = &(*parsed)[0];
    if (!object->is_object())
        return keys;
    for (const auto& [key, _] : object->items()) {
        if (keys.size() == kShapeKeys)
            break;
        keys.push_back(key);
    }
    return keys;
}

// Headers the browser sets on its own: replaying them is wrong or refused.
bool is_browser_header(const std::string& lower)
{
    static constexpr std::array<std::string_view, 16> kNames = {
        "te",         "host",           "origin",          "cookie",          "pragma",          "referer",
        "trailer",    "upgrade",        "referrer",        "user-agent",      "connection",      "content-length",
        "accept-encoding", "accept-language", "proxy-connection", "transfer-encoding"};
    return lower.starts_with("sec-") || std::ranges::find(kNames, lower) != kNames.end();
}

// "Bearer abc" keeps its scheme: "Bearer {auth}".
std::string auth_marker_for(std::string_view value)
{
    value = ascii_trim(value);
    size_t space = value.find(' ');
    if (space == std::string_view::npos)
        return std::string(kAuthMarker);
    return fmt::format("{} {}", value.substr(0, space), kAuthMarker);
}

Result<std::vector<std::string>> read_texts(const Json& value, const char* key)
{
    if (!value.is_array())
        return fail(fmt::format("network fingerprint: \"{}\" must be an array of strings", key));
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            return fail(fmt::format("network fingerprint: \"{}\" must be an array of strings", key));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

std::string placeholder(std::string_view name) { return fmt::format("{{{}}}", name); }

bool is_credential_header(std::string_view name)
{
    const std::string lower = ascii_lower(name);
    static constexpr std::array<std::string_view, 7> kMarks = {"token", "auth", "csrf", "xsrf",
                                                               "api-key", "session", "cookie"};
    return std::ranges::any_of(kMarks, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

Json fingerprint_to_json(const NetworkFingerprint& fp)
{
    Json headers = Json::object();
    for (const auto& [k, v] : fp.request_headers)
        headers[k] = v;
    return Json{{"method", fp.method},
                {"url_template", fp.url_template},
                {"request_headers", std::move(headers)},
                {"body_template", fp.body_template},
                {"expected_status", fp.expected_status},
                {"response_shape", fp.response_shape},
                {"arg_placeholders", fp.arg_placeholders}};
}

Result<NetworkFingerprint> fingerprint_from_json(const Json& value)
{
    if (!value.is_object())
        return fail("network fingerprint: expected an object");
    auto member = [&](const char* key) -> Result<const Json*> {
        auto it = value.find(key);
        if (it == value.end())
            return fail(fmt::format("network fingerprint: missing \"{}\"", key));
        return &*it;
    };
    auto text = [&](const char* key) -> Result<std::string> {
        const Json* v = TRY(member(key));
        if (!v->is_string())
            return fail(fmt::format("network fingerprint: \"{}\" must be a string", key));
        return v->get<std::string>();
    };
    NetworkFingerprint fp;
    fp.method = TRY(text("method"));
    fp.url_template = TRY(text("url_template"));
    const Json* headers = TRY(member("request_headers"));
    if (!headers->is_object())
        return fail("network fingerprint: \"request_headers\" must be an object of strings");
    for (const auto& [k, v] : headers->items()) {
        if (!v.is_string())
            return fail("network fingerprint: \"request_headers\" must be an object of strings");
        fp.request_headers[k] = v.get<std::string>();
    }
    fp.body_template = TRY(text("body_template"));
    const Json* status = TRY(member("expected_status"));
    if (!status->is_number_unsigned() || status->get<uint64_t>() > 65535)
        return fail("network fingerprint: \"expected_status\" must be an integer from 0 to 65535");
    fp.expected_status = static_cast<uint16_t>(status->get<uint64_t>());
    fp.response_shape = TRY(read_texts(*TRY(member("response_shape")), "response_shape"));
    fp.arg_placeholders = TRY(read_texts(*TRY(member("arg_placeholders")), "arg_placeholders"));
    return fp;
}

Result<std::optional<NetworkFingerprint>> fingerprint_from_text(std::string_view text)
{
    // The strict reader refuses a key given twice.
    Json value = TRY(parse_json(text));
    if (value.is_null())
        return std::optional<NetworkFingerprint>();
    return std::optional<NetworkFingerprint>(TRY(fingerprint_from_json(value)));
}

NetworkFingerprint fingerprint_of(const skills::ApiTemplate& api)
{
    return NetworkFingerprint{api.method,          api.url_template,   api.request_headers, api.body_template,
                              api.expected_status, api.response_shape, api.arg_placeholders};
}

void substitute_in_value(Json& value, const Args& args, std::vector<std::string>& found)
{
    if (value.is_object() || value.is_array()) {
        for (auto& item : value)
            substitute_in_value(item, args, found);
        return;
    }
    if (!value.is_string())
        return;
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [name, v] : args) {
        if (v.size() >= 2 && text == v) {
            add_name(found, name);
            value = placeholder(name);
            return;
        }
    }
}

std::optional<NetworkFingerprint> distill_fingerprint(const std::vector<NetworkRecord>& records, const Args& args)
{
    if (records.empty() || args.empty())
        return std::nullopt;
    std::vector<const NetworkRecord*> candidates;
    for (const auto& r : records)
        if (is_success(r.status) && !r.url.empty() && is_api_type(r.resource_type))
            candidates.push_back(&r);
    std::ranges::stable_sort(candidates, [](const NetworkRecord* a, const NetworkRecord* b) {
        return std::strong_order(a->started, b->started) < 0;
    });
    auto latest = [&](auto pred) -> const NetworkRecord* {
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
            if (pred(**it))
                return *it;
        return nullptr;
    };
    const NetworkRecord* chosen = latest([](const NetworkRecord& r) {
        static constexpr std::array<std::string_view, 4> kWriting = {"PUT", "POST", "PATCH", "DELETE"};
        return !r.request_body.empty() && std::ranges::find(kWriting, r.method) != kWriting.end();
    });
    if (!chosen)
        chosen = latest([](const NetworkRecord& r) { return !r.request_body.empty(); });
    if (!chosen)
        chosen = latest([](const NetworkRecord& r) {
            size_t q = r.url.find('?');
            return q != std::string::npos && q + 1 < r.url.size();
        });
    if (!chosen)
        return std::nullopt;

    NetworkFingerprint fp;
    std::vector<std::string> url_names;
    std::vector<std::string> body_names;
    fp.url_template = template_url(chosen->url, args, url_names);
    fp.body_template = template_body(chosen->request_body, args, body_names);
    fp.arg_placeholders = url_names;
    for (const auto& n : body_names)
        add_name(fp.arg_placeholders, n);
    if (fp.arg_placeholders.empty())
        return std::nullopt;  // a call that carried none of the values is not the action's call

    for (const auto& [name, value] : chosen->request_headers) {
        const std::string lower = ascii_lower(name);
        if (is_browser_header(lower))
            continue;
        if (lower == "authorization")
            fp.request_headers[name] = auth_marker_for(value);
        else if (!is_credential_header(lower))
            fp.request_headers[name] = value;
    }
    fp.method = chosen->method;
    fp.expected_status = chosen->status;
    fp.response_shape = response_shape_of(chosen->response_body);
    return fp;
}

bool fingerprint_matches(const NetworkFingerprint& fp, uint16_t status, std::string_view text)
{
    if (status == 0)
        return false;
    if (fp.expected_status != 0 && status != fp.expected_status &&
        !(fp.expected_status == 200 && is_success(status)))
        return false;
    return std::ranges::all_of(fp.response_shape, [&](const std::string& key) {
        return text.find(fmt::format("\"{}\"", key)) != std::string_view::npos;
    });
}

namespace {

// The address without its query string and fragment: those often carry
// session tokens or keys, and the summary ends up in stored recipes, the
// skill's manual and model prompts.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

std::string summarize_network(const std::vector<NetworkRecord>& records)
{
    std::vector<std::string> lines;
    for (const auto& r : records) {
        if (!is_api_type(r.resource_type) || !is_success(r.status))
            continue;
        std::string line = fmt::format("  {} {} \u2192 {}", r.method, without_query(r.url), r.status);
        if (!lines.empty() && lines.back() == line)
            continue;
        lines.push_back(std::move(line));
    }
    if (lines.size() > kSummaryLines)
        lines.resize(kSummaryLines);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace pelunox::secretary::network
