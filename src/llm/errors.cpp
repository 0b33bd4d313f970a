/*
 * Turns failed provider replies, transport failures and undecodable text into LlmError values, and
 * works out how long to wait before a retry. For http() and parse(), classify_error first looks
 * for a known condition in the text, and is_retryable_code then derives the retry flag from the
 * code it gives; network() and interrupted() set both directly. Errors inside a stream take
 * another route: error_event_message puts the code in parentheses, error_event_code reads it back
 * and is_transient_stream_code judges it. The only state kept between calls is a random generator
 * for each thread.
 */
#include "llm/errors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/retry.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "http/transport_error.hpp"
#include "llm/config.hpp"
#include "llm/text.hpp"

namespace pelunox::llm {

namespace {

// The member at a path of object keys, or null when any step is missing.
const Json* at_path(const Json& value, std::initializer_list<std::string_view> path)
{
    // The result points into `value`, so it is usable only while that document lives unchanged. An
    // empty path gives `value` itself.
    const Json* cur = &value;
    for (auto key : path) {
        // A step into something that is not an object ends the walk: for {"error":"busy"} the path
        // error, message gives null.
        if (!cur->is_object())
            return nullptr;
        auto it = cur->find(key);
        if (it == cur->end())
            return nullptr;
        cur = &*it;
    }
    return cur;
}

std::optional<std::string> string_at(const Json& value, std::initializer_list<std::string_view> path)
{
    const Json* v = at_path(value, path);
    // A member of another type counts as absent, so a numeric code such as 429 gives nothing here.
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

// The body cut to the classification limit, at a character boundary.
std::string_view bounded(std::string_view body)
{
    if (body.size() <= errors::kClassifyLimit)
        return body;
    size_t end = errors::kClassifyLimit;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the byte
    // that starts one. If a three-byte character starts at 65535, the limit 65536 falls inside it
    // and `end` becomes 65535, dropping the character whole. body[end] can be read because the
    // body is longer than the limit.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return body.substr(0, end);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    for (auto n : needles)
        if (text::contains(text, n))
            return true;
    return false;
}

bool visible_ascii(std::string_view v)
{
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

uint64_t saturating_u64(double v)
{
    // The constant is 2^64. Converting a double that large to uint64_t is undefined, so it is
    // caught before the cast. The caller has already ruled out negative values and NaN.
    if (v >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

std::optional<std::string_view> header(const errors::HeaderList& headers, std::string_view name)
{
    for (const auto& [n, v] : headers) {
        // `name` must be given in lower case, since only the header's own name is lowered. When a
        // header is repeated, the first one wins.
        if (n.size() == name.size() && text::ascii_lower(n) == name)
            return std::string_view(v);
    }
    return std::nullopt;
}

bool is_code_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_code_chars(std::string_view s)
{
    // True for an empty text as well, so callers must test for that themselves.
    return std::all_of(s.begin(), s.end(), is_code_char);
}

}  // namespace

// ---- LlmError -------------------------------------------------------------

LlmError LlmError::http(uint16_t status, std::optional<uint64_t> retry_after_ms,
                        std::string_view body)
{
    // Classification, message and user text all work from this cut. A JSON body that loses its
    // closing brace to the cut no longer parses, and then only its wording can classify it.
    std::string_view readable = bounded(body);
    LlmError e;
    e.message = errors::truncate_text(http_error_message(status, readable), errors::kBodyLimit);
    e.status = status;
    e.retry_after_ms = retry_after_ms;
    // The body outranks the status: a 400 whose body says "Rate limit hit" becomes "rate_limited"
    // and retryable, while a 400 with no known condition ends as "http", which is final.
    if (auto classified = errors::classify_error(readable)) {
        e.code = classified->first;
        e.user_message = errors::truncate_text(classified->second, errors::kUserMessageLimit);
        e.retryable = errors::is_retryable_code(e.code);
        return e;
    }
    // With no known condition the status decides: 429 is "rate_limited", 503 "overloaded", 404
    // "http".
    e.code = status == 429 ? "rate_limited" : status >= 500 ? "overloaded" : "http";
    e.retryable = errors::is_retryable_code(e.code);
    // The raw body is the user text unless the JSON carries a string at error.message.
    std::string user(readable);
    Json parsed = Json::parse(readable.begin(), readable.end(), nullptr, false);
    if (!parsed.is_discarded()) {
        if (auto msg = string_at(parsed, {"error", "message"})) {
            user = text::contains(text::ascii_lower(*msg), "overloaded") ? "Provider is overloaded"
                                                                          : *msg;
        }
    }
    e.user_message = errors::truncate_text(user, errors::kUserMessageLimit);
    return e;
}

LlmError LlmError::network(std::string_view text)
{
    LlmError e;
    e.message = errors::strip_url(text);
    e.user_message = e.message;
    e.code = "network";
    e.retryable = true;
    return e;
}

LlmError LlmError::parse(std::string_view text)
{
    LlmError e;
    e.message = std::string(text);
    // The text normally starts with the caller's description and so is not JSON, which leaves the
    // wording scan at the end of classify_error to decide. "bad reply: too many requests" becomes
    // a retryable "rate_limited"; without such wording the error is final.
    if (auto classified = errors::classify_error(bounded(text))) {
        e.code = classified->first;
        e.user_message = classified->second;
        e.retryable = errors::is_retryable_code(e.code);
        return e;
    }
    e.code = "parse";
    e.user_message = e.message;
    e.retryable = false;
    return e;
}

LlmError LlmError::interrupted()
{
    LlmError e;
    e.message = "Agent interrupted.";
    e.user_message = e.message;
    e.code = "interrupted";
    e.retryable = false;
    return e;
}

uint64_t LlmError::retry_delay(unsigned attempt) const
{
    // The provider's delay replaces the table even when it is shorter, and `attempt` then plays no
    // part. A request for 300,000 ms waits 120,000.
    if (retry_after_ms)
        return std::min<uint64_t>(*retry_after_ms, 120'000);
    return errors::retry_delay_for_attempt(attempt);
}

namespace errors {

bool is_retryable_code(std::string_view code)
{
    // The list names the final codes, so an unknown code counts as retryable. A new code that must
    // not be repeated has to be added here.
    static constexpr std::array<std::string_view, 6> kFinal{
        "free_usage_limit", "insufficient_credit", "upstream_unavailable",
        "http",             "parse",               "interrupted"};
    return std::find(kFinal.begin(), kFinal.end(), code) == kFinal.end();
}

bool is_connection_failure(const http::TransportError& error)
{
    using http::TransportKind;
    return error.kind == TransportKind::Refused || error.kind == TransportKind::Reset ||
           error.kind == TransportKind::Closed;
}

namespace {

// `base` spread over +-25% by `spread` (0 to 1).
uint64_t spread_over_a_quarter(uint64_t base, double spread)
{
    // The clamp keeps the factor between 0.75 and 1.25: a base of 1000 gives 750 at spread 0, 1000
    // at 0.5 and 1250 at 1.
    spread = std::clamp(spread, 0.0, 1.0);
    return static_cast<uint64_t>(static_cast<double>(base) * (0.75 + 0.5 * spread));
}

}  // namespace

uint64_t connection_retry_delay_ms(unsigned retry, double spread)
{
    uint64_t base = kConnectionRetryFirstMs;
    // Doubling stops once the maximum is reached, so a large `retry` cannot overflow: 0 gives 250,
    // 3 gives 2000, and 4 or 100 gives 4000. The spread comes after the cap, so the final wait can
    // reach 5000 ms.
    for (unsigned i = 0; i < retry && base < kConnectionRetryMaxMs; ++i)
        base *= 2;
    return spread_over_a_quarter(std::min(base, kConnectionRetryMaxMs), spread);
}

uint64_t connection_blip_delay_ms(double spread) { return spread_over_a_quarter(kConnectionBlipRetryMs, spread); }

double connection_retry_spread()
{
    // Each thread seeds its own generator on its first call, so draws need no lock.
    thread_local std::mt19937 draw{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(draw);
}

uint64_t retry_delay_for_attempt(unsigned attempt)
{
    static constexpr std::array<uint64_t, 5> kDelays{10'000, 10'000, 30'000, 60'000, 120'000};
    // Attempt 0 is handled apart because `attempt - 1` would wrap around on an unsigned value and
    // select the 120 s entry. Attempt 3 takes index 2, 30 s.
    unsigned index = attempt == 0 ? 0 : std::min(attempt - 1, 4u);
    return kDelays[index];
}

std::optional<uint64_t> parse_retry_after(const HeaderList& headers)
{
    return parse_retry_after(headers, now_ms());
}

std::optional<uint64_t> parse_retry_after(const HeaderList& headers, uint64_t now)
{
    // The millisecond header goes first as the more exact one. If its value is unreadable, zero or
    // negative, the code falls through to "retry-after" instead of giving up.
    if (auto ms = header(headers, "retry-after-ms"); ms && visible_ascii(*ms)) {
        auto v = parse_decimal(unicode_trim(*ms));
        // The fraction is dropped after the test for a positive value, so 1500.7 gives 1500 and
        // 0.4 gives a delay of 0.
        if (v && std::isfinite(*v) && *v > 0)
            return saturating_u64(std::floor(*v));
    }
    auto value = header(headers, "retry-after");
    if (!value || !visible_ascii(*value))
        return std::nullopt;
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(now));
    if (auto wait = retry::retry_after(unicode_trim(*value), at))
        return static_cast<uint64_t>(wait->count());
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> classify_error(std::string_view body)
{
    // Exceptions are turned off here: a body that is not JSON gives a discarded value and goes on
    // to the wording scan below.
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_discarded()) {
        std::string code = string_at(parsed, {"error", "code"}).value_or("");
        auto type = string_at(parsed, {"error", "type"});
        auto message = string_at(parsed, {"error", "message"});
        // The provider's own message is preferred to the built-in text.
        auto pick = [&](std::string fallback) { return message ? *message : std::move(fallback); };
        // The tests run in order and the first match wins, so their sequence is part of the
        // result.
        if (type && *type == "too_many_requests")
            return std::pair{std::string("rate_limited"), pick("Too Many Requests")};
        if (text::contains(code, "free_usage_limit"))
            return std::pair{std::string("free_usage_limit"), pick("Free plan limit reached")};
        if (text::contains(code, "too_many_pending"))
            return std::pair{std::string("too_many_pending"),
                             pick("Too many pending requests, please retry later.")};
        if (contains_any(code, {"insufficient_credit", "insufficient_balance"}))
            return std::pair{std::string("insufficient_credit"), pick("Insufficient credit")};
        // This must stay ahead of the "unavailable" test below, which also matches this code and
        // would turn a final condition into a retryable "overloaded".
        if (text::contains(code, "upstream_unavailable"))
            return std::pair{std::string("upstream_unavailable"),
                             pick("Model temporarily unavailable on the provider side")};
        if (text::contains(code, "rate_limit"))
            return std::pair{std::string("rate_limited"), pick("Rate Limited")};
        if (contains_any(code, {"unavailable", "exhausted", "overloaded"}))
            return std::pair{std::string("overloaded"), std::string("Provider is overloaded")};
        // Reached when the code told nothing, for example an unfamiliar code with the message
        // "Rate limit reached".
        if (message && contains_any(text::ascii_lower(*message),
                                    {"rate increased too quickly", "rate limit",
                                     "too many requests", "too busy"}))
            return std::pair{std::string("rate_limited"), *message};
    }
    // Catches plain text and JSON of another shape, such as {"message":"Too many requests"}. The
    // user text is then the whole trimmed body.
    if (contains_any(text::ascii_lower(body), {"rate increased too quickly", "rate limit",
                                               "too many requests", "too many pending",
                                               "service is too busy"}))
        return std::pair{std::string("rate_limited"), std::string(unicode_trim(body))};
    return std::nullopt;
}

std::string error_event_message(const Json& error)
{
    auto message = string_at(error, {"message"});
    auto code = string_at(error, {"code"});
    // The type stands in for a missing code: {"type":"overloaded_error","message":"Busy"} gives
    // "Busy (overloaded_error)".
    if (!code)
        code = string_at(error, {"type"});
    if (message && code)
        return *message + " (" + *code + ")";
    if (message)
        return *message;
    if (code)
        return *code;
    return "Provider error";
}

std::optional<std::string> error_event_code(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // This is the form error_event_message gives when there is a code but no message. A message of
    // one plain word is read as a code too.
    if (all_code_chars(text))
        return std::string(text);
    if (text.back() != ')')
        return std::nullopt;
    std::string_view head = text.substr(0, text.size() - 1);
    // The last parenthesis is taken, so "Bad (x) call (server_error)" gives "server_error".
    // "Failed (see docs)" gives nothing, because of the space.
    size_t open = head.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view inner = head.substr(open + 1);
    if (inner.empty() || !all_code_chars(inner))
        return std::nullopt;
    return std::string(inner);
}

bool is_transient_stream_code(std::string_view code)
{
    std::string snake;
    snake.reserve(code.size() + 4);
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c >= 'A' && c <= 'Z') {
            // An underscore goes in only where a capital follows a lower-case letter or digit:
            // "serverError" becomes "server_error", while "RATE_LIMITED" is merely lowered.
            if (i > 0) {
                char p = code[i - 1];
                if ((p >= 'a' && p <= 'z') || (p >= '0' && p <= '9'))
                    snake.push_back('_');
            }
            snake.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            snake.push_back(c);
        }
    }
    if (snake.empty())
        return false;
    std::string_view digits = snake;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
        // Five digits always fit the conversion. A number up to 65535 is settled here, so 429 and
        // 503 are transient and 404 is not; larger ones reach the name table and match nothing.
        if (digits.size() <= 5) {
            unsigned long v = std::strtoul(std::string(digits).c_str(), nullptr, 10);
            if (v <= 65535)
                return v == 429 || v >= 500;
        }
    }
    static constexpr std::array<std::string_view, 14> kTransient{
        "overloaded",        "bad_gateway",       "rate_limited",
        "server_error",      "network_error",     "upstream_empty",
        "gateway_timeout",   "upstream_timeout",  "too_many_pending",
        "overloaded_error",  "engine_core_error", "service_unavailable",
        "internal_server_error",
        // A connection that failed before the stream began (LlmError::network).
        "network"};
    // Names must match whole, unlike the substring tests in classify_error.
    return std::find(kTransient.begin(), kTransient.end(), snake) != kTransient.end();
}

namespace {

// The transport sentences, naming the provider as the other side.
std::string sentence_of(http::TransportKind kind)
{
    return http::transport_sentence(kind, {.noun = "AI provider", .short_noun = "provider"});
}

}  // namespace

std::string transport_error_message(const http::TransportError& error)
{
    // The URL is removed before the cut, so it uses up none of the 200 characters.
    std::string detail = truncate_text(unicode_trim(strip_url(error.message)), 200);
    std::string sentence = sentence_of(error.kind);
    // A kind with no sentence of its own is judged by its wording instead.
    if (sentence.empty())
        return humanize_transport_error(detail);
    if (detail.empty())
        return sentence;
    return fmt::format("{} ({})", sentence, detail);
}

std::string humanize_transport_error(std::string_view raw)
{
    std::string_view trimmed = unicode_trim(raw);
    if (trimmed.empty())
        return "Network error";
    std::string lower = text::ascii_lower(trimmed);
    using K = http::TransportKind;
    struct Row {
        std::initializer_list<std::string_view> needles;
        K kind;
    };
    // Row order matters, since the first hit decides: "tls handshake timeout" is reported as Tls,
    // not Timeout.
    const Row rows[] = {
        {{"tls handshake eof", "tls", "handshake"}, K::Tls},
        {{"connection refused"}, K::Refused},
        {{"connection reset", "reset by peer"}, K::Reset},
        {{"connection closed", "broken pipe", "unexpected eof", "eof while"}, K::Closed},
        {{"network is unreachable", "network unreachable", "no route to host"}, K::Unreachable},
        {{"failed to lookup", "name or service not known", "nodename nor servname",
          "cannot resolve", "dns"},
         K::Resolve},
        {{"timed out", "timeout"}, K::Timeout},
        {{"certificate", "cert"}, K::Certificate},
        {{"proxy"}, K::Proxy},
        {{"aborted", "canceled", "cancelled"}, K::Cancelled},
    };
    for (const auto& row : rows)
        if (contains_any(lower, row.needles))
            return fmt::format("{} ({})", sentence_of(row.kind), trimmed);
    return std::string(trimmed);
}

std::string strip_url(std::string_view t)
{
    static constexpr std::string_view kMarker = " for url (";
    size_t marker = t.find(kMarker);
    if (marker == std::string_view::npos)
        return std::string(t);
    size_t close = t.find(')', marker + kMarker.size());
    if (close == std::string_view::npos)
        return std::string(t);
    // "send failed for url (URL): refused" gives "refused"; with nothing after the parenthesis,
    // the description "send failed" is kept.
    std::string_view rest = t.substr(close + 1);
    if (rest.starts_with(": "))
        rest.remove_prefix(2);
    rest = unicode_trim(rest);
    if (!rest.empty())
        return std::string(rest);
    return std::string(t.substr(0, marker));
}

std::string truncate_text(std::string_view t, size_t limit)
{
    // `limit` counts characters, so it is converted to a byte length that does not split one.
    return std::string(t.substr(0, utf8_prefix_bytes(t, limit)));
}

}  // namespace errors
}  // namespace pelunox::llm
