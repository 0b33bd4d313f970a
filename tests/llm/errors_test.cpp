// Provider errors: classification, HTTP error text, retry delays, stream
// error codes and transport sentences.
#include <gtest/gtest.h>

#include "http/transport_error.hpp"
#include "llm/errors.hpp"

using namespace pelunox;
using namespace pelunox::llm;

// Classification looks at the body as well as the status, and the resulting code decides
// retryable. A 400 carrying rate_limit_exceeded therefore becomes a retryable rate_limited, while
// a 400 with a plain message stays "http" and is final.
TEST(LlmErrorHttp, ClassifiesStatusAndBody)
{
    // The page is 6 + 400 + 7 = 413 characters, longer than the 300 kept for the user. It has no
    // JSON to read, so the 503 status has to supply the "overloaded" code.
    std::string html = "<html>" + std::string(400, 'x') + "</html>";
    // The user text follows the code. Overloaded errors replace the provider's own words, so "busy
    // now" turns into the fixed sentence, whereas a credit error keeps "Top up". With no message,
    // a code without its own sentence is shown as words: too_many_requests reads "Too Many
    // Requests". Plain text bodies are trimmed first.
    struct Case {
        uint16_t status;
        std::string body;
        const char* code;
        std::string user;
        bool retryable;
    } cases[] = {
        {429, R"({"error":{"type":"too_many_requests"}})", "rate_limited", "Too Many Requests", true},
        {402, R"({"error":{"code":"insufficient_balance","message":"Top up"}})", "insufficient_credit", "Top up", false},
        {500, R"({"error":{"code":"model_overloaded","message":"busy now"}})", "overloaded", "Provider is overloaded", true},
        {400, R"({"error":{"code":"upstream_unavailable"}})", "upstream_unavailable", "Model temporarily unavailable on the provider side", false},
        {403, R"({"error":{"code":"free_usage_limit_reached"}})", "free_usage_limit", "Free plan limit reached", false},
        {429, R"({"error":{"code":"too_many_pending_requests","message":"wait"}})", "too_many_pending", "wait", true},
        {400, R"({"error":{"code":"rate_limit_exceeded"}})", "rate_limited", "Rate Limited", true},
        {400, R"({"error":{"code":"resource_exhausted","message":"m"}})", "overloaded", "Provider is overloaded", true},
        {400, R"({"error":{"message":"Rate increased too quickly"}})", "rate_limited", "Rate increased too quickly", true},
        {503, html, "overloaded", html.substr(0, 300), true},
        {404, R"({"error":{"message":"no such model"}})", "http", "no such model", false},
        {500, R"({"error":{"message":"Model is OVERLOADED"}})", "overloaded", "Provider is overloaded", true},
        {400, "  Rate limit hit, slow down  ", "rate_limited", "Rate limit hit, slow down", true},
        // A numeric code counts as empty: only type, message and phrases can classify.
        {400, R"({"error":{"code":429,"message":"bad"}})", "http", "bad", false},
        {401, "", "http", "", false},
    };
    for (const auto& c : cases) {
        auto e = LlmError::http(c.status, 1234, c.body);
        EXPECT_EQ(e.code, c.code) << c.body;
        EXPECT_EQ(e.user_message, c.user) << c.body;
        EXPECT_EQ(e.retryable, c.retryable) << c.body;
        EXPECT_EQ(e.status, c.status);
        // The delay hint is stored untouched for every outcome, even the ones that are not
        // retryable; limits are applied later, in retry_delay.
        EXPECT_EQ(e.retry_after_ms, 1234u);
        EXPECT_EQ(e.to_string(), e.message);
    }
}

TEST(LlmErrorHttp, ReadsLongBodiesWholeButKeepsShortTexts)
{
    // A JSON error longer than the stored limit still classifies and keeps its
    // structured message.
    std::string padding(3000, 'p');
    // The padding sits behind code and message inside the same object. Cutting the body before
    // parsing would leave broken JSON, and both the classification and the message would be lost.
    std::string body = R"({"error":{"code":"insufficient_credit","message":"Please add credit","pad":")" +
                       padding + R"("}})";
    auto e = LlmError::http(402, std::nullopt, body);
    EXPECT_EQ(e.code, "insufficient_credit");
    EXPECT_EQ(e.message, "HTTP 402: Please add credit (insufficient_credit)");
    EXPECT_FALSE(e.retryable);

    std::string long_message(1000, 'm');
    // Here the message itself is too long: 1000 characters come in and the user text keeps the
    // first 300.
    auto e2 = LlmError::http(400, std::nullopt, R"({"error":{"message":")" + long_message + R"("}})");
    EXPECT_EQ(e2.user_message, std::string(300, 'm'));
    // Characters, not bytes.
    std::string persian;
    for (int i = 0; i < 400; ++i)
        persian += "\xd8\xb3";  // U+0633
    auto e3 = LlmError::http(400, std::nullopt, persian);
    // 300 characters of two bytes each make 600 bytes. A cut at 300 bytes would have kept only 150
    // letters.
    EXPECT_EQ(e3.user_message.size(), 600u);
}

TEST(LlmErrorOther, ParseNetworkInterrupted)
{
    // The text contains no known code or phrase, so the error keeps the "parse" code and shows the
    // same wording to the user as in its message.
    auto p = LlmError::parse("Bad response JSON: x -> not json");
    EXPECT_EQ(p.code, "parse");
    EXPECT_FALSE(p.retryable);
    EXPECT_EQ(p.user_message, p.message);
    // One retryable table for every source.
    auto credit = LlmError::parse(R"({"error":{"code":"insufficient_balance","message":"Top up"}})");
    EXPECT_EQ(credit.code, "insufficient_credit");
    EXPECT_FALSE(credit.retryable);
    // Plain text is searched for known phrases too, so an error that entered through parse can
    // still end up retryable.
    auto limited = LlmError::parse("upstream says: too many requests");
    EXPECT_EQ(limited.code, "rate_limited");
    EXPECT_TRUE(limited.retryable);

    // Everything up to the end of the parenthesised URL is removed, which also keeps the key in
    // its query string out of the message.
    auto n = LlmError::network("error sending request for url (https://x.test/v1?key=1): connection refused");
    EXPECT_EQ(n.message, "connection refused");
    EXPECT_EQ(n.code, "network");
    EXPECT_TRUE(n.retryable);
    // No response was received, so the status stays unset rather than zero.
    EXPECT_FALSE(n.status);

    auto i = LlmError::interrupted();
    EXPECT_EQ(i.message, "Agent interrupted.");
    EXPECT_EQ(i.user_message, "Agent interrupted.");
    EXPECT_EQ(i.code, "interrupted");
    EXPECT_FALSE(i.retryable);
}

// These delays are in milliseconds. Attempts 0 and 1 share the first step of 10 seconds, then the
// wait grows to 30, 60 and 120 seconds.
TEST(RetryDelays, TableAndProviderHint)
{
    uint64_t expected[] = {10'000, 10'000, 10'000, 30'000, 60'000, 120'000, 120'000};
    for (unsigned a = 0; a <= 5; ++a)
        EXPECT_EQ(errors::retry_delay_for_attempt(a), expected[a]) << a;
    // Attempts past the end of the table keep its last value instead of growing or reading beyond
    // it.
    EXPECT_EQ(errors::retry_delay_for_attempt(50), 120'000u);
    // A provider hint replaces the table but is capped at its maximum: 600 seconds becomes 120. A
    // shorter hint is honoured even when the table would wait longer, as with 7 seconds on attempt
    // 5. Without a hint, attempt 3 takes the table's 30 seconds.
    auto e = LlmError::http(429, 600'000, "");
    EXPECT_EQ(e.retry_delay(1), 120'000u);
    auto f = LlmError::http(429, 7'000, "");
    EXPECT_EQ(f.retry_delay(5), 7'000u);
    EXPECT_EQ(LlmError::http(429, std::nullopt, "").retry_delay(3), 30'000u);
}

TEST(RetryDelays, AFailedConnectionWaitsAMomentThatDoublesToAFewSeconds)
{
    // The base is 250 ms doubled per retry and held at 4000, then scaled by 0.75 + spread / 2, so
    // a spread of 0.5 leaves it unchanged. For retry 0 and spread 0 that is 187.5, cut to 187.
    // Scaling comes after the cap, which is why retry 4 with spread 1 may reach 5000.
    struct Case {
        unsigned retry;
        double spread;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 0.5, 250},
        {1, 0.5, 500},
        {2, 0.5, 1000},
        {3, 0.5, 2000},
        {4, 0.5, 4000},
        {5, 0.5, 4000},
        {40, 0.5, 4000},
        // The spread: a quarter below to a quarter above, out-of-range draws held to it.
        {0, 0.0, 187},
        {0, 1.0, 312},
        {4, 0.0, 3000},
        {4, 1.0, 5000},
        {4, -3.0, 3000},
        {4, 9.0, 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errors::connection_retry_delay_ms(c.retry, c.spread), c.expected) << c.retry << " " << c.spread;
    // The draw is random, so a single call would prove little; a hundred draws test that both ends
    // of the range hold.
    for (int i = 0; i < 100; ++i) {
        const double d = errors::connection_retry_spread();
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, 1.0);
    }
}

TEST(RetryAfter, HeaderForms)
{
    // A fixed clock makes the date rows repeatable, since a date header is turned into a delay by
    // subtracting the current time.
    const uint64_t now = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
    using H = errors::HeaderList;
    struct Case {
        H headers;
        // No value means the headers give no usable wait, and a caller is left with its own
        // schedule.
        std::optional<uint64_t> expected;
    } cases[] = {
        {{{"Retry-After-Ms", "250.9"}}, 250},
        {{{"retry-after-ms", "0"}, {"retry-after", "2"}}, 2000},
        {{{"retry-after", "0"}}, std::nullopt},
        {{{"retry-after", " 1.5 "}}, 1500},
        {{{"retry-after", "0.0001"}}, 1},
        {{{"retry-after", "Tue, 14 Nov 2023 22:14:20 GMT"}}, 60'000},
        {{{"retry-after", "14 Nov 2023 22:14:20 +0000"}}, 60'000},
        {{{"retry-after", "Tue, 14 Nov 2023 17:14:20 -0500"}}, 60'000},
        {{{"retry-after", "Tue, 14 Nov 2023 22:13:20 GMT"}}, std::nullopt},
        {{{"retry-after", "Mon, 13 Nov 2023 22:13:20 GMT"}}, std::nullopt},
        {{{"retry-after", "soon"}}, std::nullopt},
        {{{"retry-after", "5\xc3\xa9"}}, std::nullopt},
        {{{"retry-after-ms", "1e3"}}, 1000},
        {{{"retry-after-ms", "inf"}, {"retry-after", "3"}}, 3000},
        {{{"retry-after-ms", "0x10"}}, std::nullopt},
        {{}, std::nullopt},
    };
    // The millisecond header is read first, and a zero or infinite value there falls through to
    // retry-after. Fractions are cut, 250.9 to 250, but a positive wait never shrinks to nothing:
    // 0.0001 seconds gives 1 ms. Dates honour their offset, so 17:14:20 -0500 is 22:14:20 UTC, 60
    // seconds ahead. A date that equals the clock or lies behind it gives no delay, and neither
    // does a number with trailing characters.
    for (const auto& c : cases)
        EXPECT_EQ(errors::parse_retry_after(c.headers, now), c.expected)
            << (c.headers.empty() ? "" : c.headers.back().second);
}

// A usable message or string code gives the short form without the reason phrase. Otherwise the
// phrase and the raw body are used, cut to 500 characters. An empty message alone does not count
// as structured, and a numeric code is passed over in favour of the type.
TEST(HttpErrorMessage, StructuredOrFallback)
{
    std::string long_text(800, 'a');
    struct Case {
        uint16_t status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, R"({"error":{"message":"Invalid key","type":"invalid_request_error"}})", "HTTP 401: Invalid key (invalid_request_error)"},
        {429, R"({"error":{"message":"Slow down"}})", "HTTP 429: Slow down"},
        {404, R"({"error":{"code":"model_not_found"}})", "HTTP 404: model_not_found"},
        {500, R"({"error":{"code":123,"type":"server_error"}})", "HTTP 500: server_error"},
        {400, R"({"error":{"message":"x","code":""}})", "HTTP 400: x ()"},
        {400, R"({"error":{"message":""}})", R"(HTTP 400 Bad Request: {"error":{"message":""}})"},
        {502, "Bad gateway", "HTTP 502 Bad Gateway: Bad gateway"},
        {400, R"({"error":"plain"})", R"(HTTP 400 Bad Request: {"error":"plain"})"},
        {599, "x", "HTTP 599 <unknown status code>: x"},
        {500, long_text, "HTTP 500 Internal Server Error: " + long_text.substr(0, 500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_error_message(c.status, c.body), c.expected);
}

TEST(StreamErrors, MessageCodeAndTransience)
{
    EXPECT_EQ(errors::error_event_message(Json::parse(R"({"message":"Busy","type":"overloaded_error"})")),
              "Busy (overloaded_error)");
    // With no message, the code itself becomes the whole text, without parentheses.
    EXPECT_EQ(errors::error_event_message(Json::parse(R"({"code":"429"})")), "429");
    // The numeric code is skipped and the type takes its place, as in the HTTP form.
    EXPECT_EQ(errors::error_event_message(Json::parse(R"({"message":"m","code":5,"type":"t"})")), "m (t)");
    EXPECT_EQ(errors::error_event_message(Json::parse("{}")), "Provider error");
    // Values that are not objects are accepted as well, so a malformed event still produces a
    // readable error.
    EXPECT_EQ(errors::error_event_message(Json(nullptr)), "Provider error");
    EXPECT_EQ(errors::error_event_message(Json("text")), "Provider error");

    // This reads the code back out of text in the form error_event_message writes. The last
    // parenthesised group counts, so "Failed (a) then (b_2)" gives b_2, and it must be one
    // non-empty word. Text without parentheses counts as a code only when it is a single word,
    // which is why "Provider error" gives none.
    struct Code {
        const char* text;
        std::optional<std::string> code;
    } codes[] = {
        {"Busy (overloaded_error)", "overloaded_error"},
        {"rate_limited", "rate_limited"},
        {"429", "429"},
        {"a (two words)", std::nullopt},
        {"x ()", std::nullopt},
        {"Provider error", std::nullopt},
        {"", std::nullopt},
        {"Failed (a) then (b_2)", "b_2"},
        {"connection dropped (network_error)", "network_error"},
    };
    for (const auto& c : codes)
        EXPECT_EQ(errors::error_event_code(c.text), c.code) << c.text;

    // Numeric codes are judged like HTTP statuses: 429 and the 5xx values shown are transient, 499
    // and 70000 are not. Names match regardless of capitals and in run-together form, but a hyphen
    // is not accepted as a separator.
    struct Transient {
        const char* code;
        bool transient;
    } transient[] = {
        {"+503", true}, {"499", false}, {"429", true}, {"70000", false}, {"500", true},
        {"ServiceUnavailable", true}, {"service-unavailable", false}, {"RateLimited", true},
        {"OVERLOADED", true}, {"overloaded_error", true}, {"network_error", true},
        {"network", true}, {"parse", false}, {"http", false}, {"", false}, {"+", false},
        {"insufficient_credit", false}, {"serviceUnavailable", true},
    };
    for (const auto& t : transient)
        EXPECT_EQ(errors::is_transient_stream_code(t.code), t.transient) << t.code;
}

TEST(TransportErrors, SentenceByKindAndUrlRemoved)
{
    using K = http::TransportKind;
    // The kind selects the sentence; the transport's own detail is only appended in parentheses,
    // so support can still see the cause.
    http::TransportError refused{K::Refused, 7,
                                 "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"};
    EXPECT_EQ(errors::transport_error_message(refused),
              "Connection to the AI provider was refused. The provider may be down, or your network "
              "is blocking it. (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect "
              "to server)");
    http::TransportError resolve{K::Resolve, 6, "Could not resolve host: nowhere.invalid"};
    EXPECT_EQ(errors::transport_error_message(resolve),
              "Could not reach the AI provider (the server address could not be resolved). Check "
              "your internet connection. (Could not resolve host: nowhere.invalid)");
    // An empty detail must not leave empty parentheses at the end.
    http::TransportError timeout{K::Timeout, 28, ""};
    EXPECT_EQ(errors::transport_error_message(timeout),
              "The AI provider did not respond in time. Check your network and try again.");
    // This kind has no sentence of its own, so the trimmed detail is the whole message. If
    // trimming leaves nothing, "Network error" stands in.
    http::TransportError other{K::Other, 3, " something odd "};
    EXPECT_EQ(errors::transport_error_message(other), "something odd");
    http::TransportError blank{K::Other, 3, "  "};
    EXPECT_EQ(errors::transport_error_message(blank), "Network error");
    // The appended detail is limited to 200 characters; the sentence before it is not counted.
    http::TransportError cut{K::Reset, 56, std::string(300, 'r')};
    EXPECT_EQ(errors::transport_error_message(cut),
              "The connection to the AI provider was reset. Check your network and try again. (" +
                  std::string(200, 'r') + ")");

    // Only text is available here, so the kind is found from phrases such as "connection refused"
    // or "timed out". Text that fits none is returned as it is.
    EXPECT_EQ(errors::humanize_transport_error("tcp connect error: Connection refused (os error 111)"),
              "Connection to the AI provider was refused. The provider may be down, or your network "
              "is blocking it. (tcp connect error: Connection refused (os error 111))");
    EXPECT_EQ(errors::humanize_transport_error("operation timed out"),
              "The AI provider did not respond in time. Check your network and try again. "
              "(operation timed out)");
    EXPECT_EQ(errors::humanize_transport_error(" \n"), "Network error");
    EXPECT_EQ(errors::humanize_transport_error("weird"), "weird");
}

TEST(TransportErrors, StripUrlAndTruncate)
{
    // When a cause follows the URL, only the cause is kept; when nothing follows, the words before
    // the URL remain. An unclosed parenthesis leaves the text alone, because the end of the URL
    // cannot be found.
    EXPECT_EQ(errors::strip_url("error sending request for url (http://x/?k=1): refused"), "refused");
    EXPECT_EQ(errors::strip_url("error sending request for url (http://x/)"), "error sending request");
    EXPECT_EQ(errors::strip_url("no marker here"), "no marker here");
    EXPECT_EQ(errors::strip_url("half for url (http://x"), "half for url (http://x");
    // The limit counts characters: two of them here take three bytes. Cutting by bytes would split
    // the accented letter and leave invalid UTF-8.
    EXPECT_EQ(errors::truncate_text("h\xc3\xa9llo", 2), "h\xc3\xa9");
    EXPECT_EQ(errors::truncate_text("abc", 5), "abc");
    EXPECT_EQ(errors::truncate_text("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
}
