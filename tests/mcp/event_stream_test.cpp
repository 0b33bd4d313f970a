// Event-stream framing of the HTTP transports and the small helpers around
// it: endpoint resolution, the origin check, the bearer header, the
// content-type test and URLs made safe for logs.
#include <gtest/gtest.h>

#include "mcp/endpoint_url.hpp"
#include "mcp/event_stream.hpp"
#include "mcp/http_replies.hpp"

namespace pelunox::mcp {
namespace {

// Feeds the chunks and returns the events as "name|data" ("-" for no name).
std::vector<std::string> events_of(const std::vector<std::string>& chunks, size_t limit = kSseLimit,
                                   std::string* error = nullptr)
{
    std::vector<std::string> events;
    SseReader reader(
        [&](const std::optional<std::string>& name, std::string data) -> Result<void> {
            events.push_back(name.value_or("-") + "|" + data);
            return ok();
        },
        limit);
    for (const auto& c : chunks) {
        auto fed = reader.feed(c);
        if (!fed) {
            if (error)
                *error = fed.error().message();
            return events;
        }
    }
    auto done = reader.finish();
    if (!done && error)
        *error = done.error().message();
    return events;
}

TEST(SseFraming, Table)
{
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> events;
    } cases[] = {
        {"two data lines", {"data: a\ndata: b\n\n"}, {"-|a\nb"}},
        {"no space, two spaces", {"data:b\n\ndata:  c\n\n"}, {"-|b", "-| c"}},
        {"comment inside an event", {"event: message\n: keep-alive\ndata: x\n\n"}, {"message|x"}},
        {"CRLF endings", {"event: endpoint\r\ndata: /m\r\n\r\n"}, {"endpoint|/m"}},
        {"lone CR stays in the line", {"data: a\rb\n\n"}, {"-|a\rb"}},
        {"no final blank line", {"data: last"}, {"-|last"}},
        {"unterminated line with CR", {"data: x\n\r"}, {"-|x"}},
        {"event name only", {"event: ping\n\n"}, {"ping|"}},
        {"empty event name counts", {"event:\n\n"}, {"|"}},
        {"id and retry ignored", {"id: 7\nretry: 10\ndata: d\n\n"}, {"-|d"}},
        {"field without colon", {"data\n\n"}, {"-|"}},
        {"blank lines alone", {"\n\n\n"}, {}},
        {"split across chunks", {"da", "ta: hel", "lo\n", "\n"}, {"-|hello"}},
        {"UTF-8 split across chunks", {"data: \xC3", "\xA9t\xC3\xA9\n\n"}, {"-|\xC3\xA9t\xC3\xA9"}},
        {"four-byte character split thrice", {"data: \xF0\x9F", "\x98", "\x80\n\n"}, {"-|\xF0\x9F\x98\x80"}},
        {"invalid bytes become U+FFFD", {"data: a\xFF" "b\n\n"}, {"-|a\xEF\xBF\xBD" "b"}},
        {"truncated character at the end", {"data: a\xC3"}, {"-|a\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(events_of(c.chunks), c.events) << c.what;
}

TEST(SseFraming, OversizedLinesAndEventsEndTheStream)
{
    std::string error;
    events_of({std::string(100, 'x')}, 64, &error);
    EXPECT_NE(error.find("longer than 64 bytes"), std::string::npos) << error;
    error.clear();
    auto events = events_of({"data: " + std::string(40, 'a') + "\n", "data: " + std::string(40, 'b') + "\n\n"}, 64,
                            &error);
    EXPECT_TRUE(events.empty());
    EXPECT_NE(error.find("larger than 64 bytes"), std::string::npos) << error;
}

// Where a stream can be resumed: the id of the last event that was ended
// by a blank line (a priming event without data counts), and the last
// well-formed retry.
TEST(SseFraming, ResumePointAndRetry)
{
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::optional<std::string> id;
        std::optional<long> retry;
    } cases[] = {
        {"priming event", {"id: p-1\ndata:\n\n"}, "p-1", std::nullopt},
        {"id without a blank line yet", {"id: a\n\nid: b\ndata: x\n"}, "a", std::nullopt},
        {"later id wins, retry kept", {"id: 1\nretry: 2500\n\n", "id: 2\ndata: y\n\n"}, "2", 2500},
        {"retry that is not digits", {"retry: 1s\nid: z\n\n"}, "z", std::nullopt},
        {"retry alone", {"retry: 7\n\n"}, std::nullopt, 7},
        {"id with NUL ignored", {std::string("id: a\0b\n\n", 9)}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SseReader reader([](const std::optional<std::string>&, std::string) -> Result<void> { return ok(); });
        for (const auto& chunk : c.chunks)
            ASSERT_TRUE(reader.feed(chunk)) << c.what;
        EXPECT_EQ(reader.cursor().last_event_id, c.id) << c.what;
        EXPECT_EQ(reader.cursor().retry.has_value(), c.retry.has_value()) << c.what;
        if (c.retry && reader.cursor().retry) {
            EXPECT_EQ(reader.cursor().retry->count(), *c.retry) << c.what;
        }
    }
}

TEST(SseFraming, HandlerErrorStopsReading)
{
    int seen = 0;
    SseReader reader([&](const std::optional<std::string>&, std::string) -> Result<void> {
        ++seen;
        return fail("stop");
    });
    auto fed = reader.feed("data: 1\n\ndata: 2\n\n");
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().message(), "stop");
    EXPECT_EQ(seen, 1);
}

TEST(LegacyEndpoint, ResolvesAgainstTheStreamUrl)
{
    struct Case {
        const char* base;
        const char* data;
        const char* expected;  // or the error's start
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:9000/sse?x=1", "/messages?sessionId=1", "http://127.0.0.1:9000/messages?sessionId=1", true},
        {"http://h:9000/a/sse", "  messages  ", "http://h:9000/a/messages", true},
        {"http://h/sse", "HTTP://X:80", "http://x/", true},
        {"http://h/sse", "https://Other.example:443/post", "https://other.example/post", true},
        {"http://h/a/b/sse", "../m?x#f", "http://h/a/m?x#f", true},
        {"http://h/sse", "http://h/m#f", "http://h/m#f", true},
        {"http://h/a/b/sse", "./x/../y/.", "http://h/a/b/y/", true},
        {"http://h:9/sse", "//h:9/m?q", "http://h:9/m?q", true},
        // A backslash ends the authority, as in every other URL the manager
        // reads: this endpoint is on 127.0.0.2, not on h.
        {"http://h/sse", "http://127.0.0.2:9\\@h/m", "http://127.0.0.2:9/@h/m", true},
        {"http://h/sse", "\\\\evil/m", "http://evil/m", true},
        {"http://h/sse", "ftp://h/m", "failed to resolve legacy SSE endpoint 'ftp://h/m': ", false},
        {"http://h/sse", "  \t ", "legacy SSE endpoint event did not include a POST endpoint", false},
        {"not a url", "/messages", "invalid legacy SSE base URL 'not a url': ", false},
    };
    for (const auto& c : cases) {
        auto r = resolve_legacy_endpoint(c.base, c.data);
        if (c.ok) {
            ASSERT_TRUE(r) << c.data << ": " << r.error().message();
            EXPECT_EQ(*r, c.expected);
        } else {
            ASSERT_FALSE(r) << c.data;
            EXPECT_TRUE(r.error().message().starts_with(c.expected)) << r.error().message();
        }
    }
}

TEST(LegacyEndpoint, SameOrigin)
{
    EXPECT_TRUE(same_origin("http://127.0.0.1:80/sse", "HTTP://127.0.0.1/messages"));
    EXPECT_TRUE(same_origin("https://h/sse", "https://h:443/m?x"));
    EXPECT_FALSE(same_origin("http://h/sse", "https://h/m"));
    EXPECT_FALSE(same_origin("http://h:8000/sse", "http://h:8001/m"));
    EXPECT_FALSE(same_origin("http://h/sse", "http://evil/m"));
    EXPECT_FALSE(same_origin("http://h/sse", "http://evil\\@h/m"));
}

TEST(HttpReplies, HeaderChecksAndTexts)
{
    EXPECT_EQ(*bearer_header_value("abc\tdef"), "Bearer abc\tdef");
    EXPECT_EQ(*bearer_header_value("caf\xC3\xA9"), "Bearer caf\xC3\xA9");
    for (const char* bad : {"abc\n", "a\rb", "a\x7f"}) {
        auto r = bearer_header_value(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid bearer token header: failed to parse header value");
    }
    EXPECT_TRUE(is_event_stream_content_type("text/event-stream"));
    EXPECT_TRUE(is_event_stream_content_type("text/event-stream; charset=utf-8"));
    EXPECT_TRUE(is_event_stream_content_type("text/event-stream;\tcharset=utf-8"));
    EXPECT_FALSE(is_event_stream_content_type("Text/Event-Stream"));
    EXPECT_FALSE(is_event_stream_content_type("text/event-stream; x=\xC3\xA9"));
    EXPECT_FALSE(is_event_stream_content_type(std::nullopt));
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpReplies, RedactedUrlsHideCredentials)
{
    EXPECT_EQ(redact_url("https://user:pw@h.example/mcp?key=secret&flag"), "https://h.example/mcp?key=***&flag");
    EXPECT_EQ(redact_url("http://127.0.0.1:9/sse"), "http://127.0.0.1:9/sse");
}

}  // namespace
}  // namespace pelunox::mcp
