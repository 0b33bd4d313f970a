// The reader of HTTP/1 answers that the kept connection's direct way and
// the liveness probe feed with what they read off their sockets: every
// answer is read alike whole, split in two at each byte and a byte at a
// time; what it refuses of malformed heads and bodies, and what it makes of
// a stream that ends early.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/response_reader.hpp"

namespace pelunox::http {
namespace {

// What the reader made of `pieces`, taken in turn, and of the end of the
// stream after them when `ends`: "refused: <why>", or "<status> [<body>]
// keep|close" with the values of the fields asked for ("name=value", "-"
// for none), or "wanting more" when the answer is not done.
std::string read_pieces(const std::vector<std::string>& pieces, bool ends, bool no_body = false,
                        const std::vector<std::string>& fields = {"content-type"})
{
    // `in` and `body` outlive the single piece. take() removes from `in` what it has used and
    // leaves the rest, so the next piece is put behind that rest: half a status line stays in `in`
    // until the head is whole. `body` grows over the calls and is not cleared between them.
    ResponseReader reader(no_body);
    std::string in, body;
    for (const std::string& piece : pieces) {
        in += piece;
        // take() gives back the reason of a refusal, or nothing. An answer that merely needs more
        // bytes is no refusal, and shows later through done().
        if (auto refused = reader.take(in, body))
            return "refused: " + *refused;
    }
    // The end of the stream is told only to a reader still waiting. An answer framed by length or
    // by chunks is done before that; one that runs to the end of the stream becomes done through
    // this very call, and anything else gives the reason it was cut short.
    if (ends && !reader.done())
        if (auto cut = reader.end_of_stream())
            return "refused: " + *cut;
    // status() and the headers are asked for only past this point, once the answer is done.
    if (!reader.done())
        return "wanting more";
    std::string out = std::to_string(reader.status()) + " [" + body + "] " + (reader.keep_alive() ? "keep" : "close");
    // A field that is absent shows as "-", and one that is present but empty shows nothing after
    // the "=", so the two cannot be mixed up in an expected string.
    for (const std::string& name : fields)
        out += " " + name + "=" + std::string(reader.header(name).value_or("-"));
    // Bytes the reader did not use are added only when there are some. Every expected string
    // without " left:" therefore also checks that the answer was taken to its last byte.
    if (!in.empty())
        out += " left:" + in;
    return out;
}

// The answer read whole, split at every byte, and a byte at a time: all
// the same, or the first that differs.
std::string read_every_way(const std::string& answer, bool ends, bool no_body = false)
{
    // The answer in one piece is the measure for all the other ways; the caller compares this one
    // result with what it expects.
    const std::string whole = read_pieces({answer}, ends, no_body);
    // Both parts hold at least one byte, as `at` runs from 1 to size - 1. An answer of 40 bytes is
    // thus read 41 times: whole, in 39 splits and byte by byte. For an empty answer the loop does
    // not run.
    for (size_t at = 1; at < answer.size(); ++at) {
        std::string split = read_pieces({answer.substr(0, at), answer.substr(at)}, ends, no_body);
        if (split != whole)
            return "split at " + std::to_string(at) + ": " + split + " (whole: " + whole + ")";
    }
    // One string for each byte. An empty answer gives no pieces at all, so take() is never called
    // and the reader hears of nothing but the end of the stream.
    std::vector<std::string> bytes;
    for (char c : answer)
        bytes.emplace_back(1, c);
    if (std::string one_by_one = read_pieces(bytes, ends, no_body); one_by_one != whole)
        return "byte by byte: " + one_by_one + " (whole: " + whole + ")";
    return whole;
}

// Each expected string holds for every split, so no boundary (between CR and LF, inside a chunk
// size, between an interim answer and the final one) may change the status, the body, the fields
// or whether the connection is kept.
TEST(ResponseReader, ReadsHeadsAndBodiesHoweverTheyAreSplit)
{
    struct Case {
        const char* what;
        std::string answer;
        bool ends;  // the stream ends after it
        std::string expected;
        // Set for the answer to HEAD. The bytes alone do not tell that no body follows: with a
        // Content-Length of 10 the reader would otherwise wait for ten bytes that never come, and
        // the result would be "wanting more".
        bool no_body = false;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Some expected values need working out. The chunk size 1e is 30, the length of the event with
    // its two closing line feeds. In the folded value CR and LF each become a blank and the two
    // blanks of the next line stay, which makes four. The body that runs to the end of the stream
    // needs `ends`, and cannot keep the connection.
    const Case cases[] = {
        {"by length", ok + "Content-Type: application/json\r\nContent-Length: 5\r\n\r\nhello", false,
         "200 [hello] keep content-type=application/json"},
        {"an event stream in chunks, as an MCP server answers",
         ok + "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
              "mcp-session-id: 4f1e\r\nTransfer-Encoding: chunked\r\n\r\n"
              "1e\r\nevent: message\ndata: {\"a\":1}\n\n\r\n0\r\n\r\n",
         false, "200 [event: message\ndata: {\"a\":1}\n\n] keep content-type=text/event-stream"},
        {"chunks with extensions and trailers",
         ok + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6 ; y\r\n world\r\n0\r\nX-T: 1\r\n\r\n", false,
         "200 [hello world] keep content-type=-"},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
             "Content-Length: 2\r\n\r\nok",
         false, "200 [ok] keep content-type=-"},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n", false,
         "204 [] keep content-type=text/plain"},
        {"not modified, with the length of what it stands for",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, "304 [] keep content-type=-"},
        {"the answer to HEAD", ok + "Content-Length: 10\r\n\r\n", false, "200 [] keep content-type=-", true},
        {"to the end of the stream", ok + "Content-Type: text/plain\r\n\r\nuntil close", true,
         "200 [until close] close content-type=text/plain"},
        {"a length of zero", ok + "Content-Length: 0\r\n\r\n", false, "200 [] keep content-type=-"},
        {"a reason phrase left out", "HTTP/1.1 202\r\nContent-Length: 0\r\n\r\n", false, "202 [] keep content-type=-"},
        {"the server closes", ok + "Connection: close\r\nContent-Length: 1\r\n\r\na", false,
         "200 [a] close content-type=-"},
        {"HTTP/1.0 by default", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", false, "200 [a] close content-type=-"},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\na", false,
         "200 [a] keep content-type=-"},
        {"names in any case, blanks around values",
         ok + "CONTENT-TYPE:\t text/event-stream \t\r\ncontent-length:2\r\n\r\nok", false,
         "200 [ok] keep content-type=text/event-stream"},
        {"a folded value", ok + "Content-Type: text/\r\n  event-stream\r\nContent-Length: 0\r\n\r\n", false,
         "200 [] keep content-type=text/    event-stream"},
        {"an empty value", ok + "Content-Type:\r\nContent-Length: 0\r\n\r\n", false, "200 [] keep content-type="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_every_way(c.answer, c.ends, c.no_body), c.expected) << c.what;
}

// The stream is not ended in these cases, so each refusal must come from the bytes themselves. A
// reader that waited for more where it should refuse would show as "wanting more". As the reason
// has to be the same for every split, it may not depend on how much of the answer had come when
// the fault was met.
TEST(ResponseReader, RefusesMalformedAnswers)
{
    struct Case {
        const char* what;
        std::string answer;
        std::string expected;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The head is whole and well formed here, so what a case adds is read as chunks or trailers.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // The two overflowing numbers are just too big for 64 bits. The chunk size has 17 hex digits
    // and equals 2^64 + 1, which would wrap round to 1; the length of twenty nines is above
    // 18446744073709551615. The head with bare LF endings never holds a CR LF CR LF, yet it must
    // be refused and not waited on.
    const Case cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "refused: the answer is malformed: bad version"},
        {"another version", "HTTP/2.0 200 OK\r\n\r\n", "refused: the answer is malformed: bad version"},
        {"a blank line first", "\r\n" + ok + "\r\n", "refused: the answer is malformed: bad version"},
        {"a status not of three digits", "HTTP/1.1 2000 OK\r\n\r\n", "refused: the answer is malformed: bad status"},
        {"a status of letters", "HTTP/1.1 2x0 OK\r\n\r\n", "refused: the answer is malformed: bad status"},
        {"a control byte in the reason", "HTTP/1.1 200 O\x01K\r\n\r\n", "refused: the answer is malformed: bad reason"},
        {"a line ending in LF alone", "HTTP/1.1 200 OK\nContent-Length: 0\n\n",
         "refused: the answer is malformed: bad line ending"},
        {"a field ending in LF alone", ok + "Content-Length: 0\n\r\n",
         "refused: the answer is malformed: bad line ending"},
        {"a header line without a colon", ok + "not a field\r\n\r\n", "refused: the answer is malformed: bad field"},
        {"a blank before the colon", ok + "Content-Length : 0\r\n\r\n", "refused: the answer is malformed: bad field"},
        {"an empty name", ok + ": x\r\n\r\n", "refused: the answer is malformed: bad field"},
        {"a fold with no field before it", ok + " folded\r\n\r\n", "refused: the answer is malformed: bad field"},
        {"a carriage return inside a value", ok + "X-A: a\rb\r\n\r\n", "refused: the answer is malformed: bad value"},
        {"a length that is no number", ok + "Content-Length: 1x\r\n\r\n", "refused: the answer's length is malformed"},
        {"a negative length", ok + "Content-Length: -1\r\n\r\n", "refused: the answer's length is malformed"},
        {"an empty length", ok + "Content-Length:\r\n\r\n", "refused: the answer's length is malformed"},
        {"a length that overflows", ok + "Content-Length: 99999999999999999999\r\n\r\n",
         "refused: the answer's length is malformed"},
        {"two different lengths", ok + "Content-Length: 2\r\nContent-Length: 12\r\n\r\nok",
         "refused: the answer's length is malformed"},
        {"two lengths in one field", ok + "Content-Length: 2, 12\r\n\r\nok",
         "refused: the answer's length is malformed"},
        {"chunked beside a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n",
         "refused: the answer's length is malformed"},
        {"a chunk size that overflows", chunked + "10000000000000001\r\nab\r\n",
         "refused: a chunk of the answer is malformed"},
        {"a chunk size that is not hex", chunked + "zz\r\nab\r\n0\r\n\r\n",
         "refused: a chunk of the answer is malformed"},
        {"a chunk size line in LF alone", chunked + "2\nab\r\n0\r\n\r\n",
         "refused: a chunk of the answer is malformed"},
        {"a chunk with more than its size", chunked + "2\r\nabc\r\n0\r\n\r\n",
         "refused: a chunk of the answer is malformed"},
        {"something after the size", chunked + "2 x\r\nab\r\n0\r\n\r\n", "refused: a chunk of the answer is malformed"},
        {"a trailer without a colon", chunked + "0\r\nnot a trailer\r\n\r\n",
         "refused: the answer is malformed: bad field"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_every_way(c.answer, false), c.expected) << c.what;
}

TEST(ResponseReader, RefusesAHeadOverTheLimitWithoutWaitingForItsEnd)
{
    // 25 bytes: 17 for the status line with its CR LF and 8 for "X-Long: ". They count towards the
    // limit too.
    const std::string start = "HTTP/1.1 200 OK\r\nX-Long: ";
    // As long as the whole limit by itself, so together with `start` the head is over it by 25
    // bytes before any line ending.
    const std::string over(ResponseReader::kHeadLimit, 'a');
    // A head that is over the limit is refused even when its end is already there in the same
    // piece.
    EXPECT_EQ(read_pieces({start + over + "\r\n\r\n"}, false), "refused: the answer's head is too long");
    // The end never comes: refused once the head has run past the limit.
    EXPECT_EQ(read_pieces({start, over}, false), "refused: the answer's head is too long");
    // An unfinished head below the limit is waited for, so the refusal above comes from the length
    // and not from the missing end.
    EXPECT_EQ(read_pieces({start, std::string(1000, 'a')}, false), "wanting more");
    // Just within it, and a byte over.
    const size_t room = ResponseReader::kHeadLimit - start.size() - 4;
    // The limit counts the closing CR LF CR LF, hence the 4 taken off: 25 + room + 4 is exactly
    // kHeadLimit. The head gives no length, so the body runs to the end of the stream; that is why
    // `ends` is true and the result says "close". With no fields asked for, nothing follows it.
    EXPECT_EQ(read_pieces({start + std::string(room, 'a') + "\r\n\r\n"}, true, false, {}), "200 [] close");
    // One more byte makes kHeadLimit + 1, the shortest head that is refused.
    EXPECT_EQ(read_pieces({start + std::string(room + 1, 'a') + "\r\n\r\n"}, true, false, {}),
              "refused: the answer's head is too long");
    // Trailers have the same limit.
    EXPECT_EQ(read_pieces({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Long: " + over}, false),
              "refused: the answer's trailers are too long");
}

// The reason depends on how far the answer had got: before the final head is whole it is the head
// that is missing, afterwards the end of the answer. An interim answer does not count as the head.
// The chunk of size 0 does not end the answer either, since the blank line after the trailers has
// to come as well.
TEST(ResponseReader, AStreamThatEndsEarlyCutsTheAnswerShort)
{
    struct Case {
        const char* what;
        std::string sent;
        std::string expected;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"nothing at all", "", "refused: the connection ended before the answer's head"},
        {"within the status line", "HTTP/1.1 20", "refused: the connection ended before the answer's head"},
        {"within the fields", ok + "Content-Length: 5\r\n", "refused: the connection ended before the answer's head"},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n",
         "refused: the connection ended before the answer's head"},
        {"within a body by length", ok + "Content-Length: 10\r\n\r\nabc",
         "refused: the connection ended before the end of the answer"},
        {"within a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
         "refused: the connection ended before the end of the answer"},
        {"before the last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
         "refused: the connection ended before the end of the answer"},
        {"within the trailers", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n",
         "refused: the connection ended before the end of the answer"},
        {"a coding other than chunked runs to the end", ok + "Transfer-Encoding: gzip\r\n\r\nraw",
         "200 [raw] close content-type=-"},
    };
    // Here the stream does end, after the last piece of each way of splitting.
    for (const Case& c : cases)
        EXPECT_EQ(read_every_way(c.sent, true), c.expected) << c.what;

    // A new reader without any input, to look at the states before the head is done.
    ResponseReader reader;
    EXPECT_TRUE(reader.nothing_came());
    std::string in = "HTTP/1.1 200 OK\r\n", body;
    // False means no refusal. The caller has to keep `in` as it is and add to it, as the reader
    // holds no copy of the unfinished head that would make up for lost bytes.
    EXPECT_FALSE(reader.take(in, body));
    EXPECT_FALSE(reader.head_done());
    EXPECT_EQ(in, "HTTP/1.1 200 OK\r\n") << "a head is taken only once it is whole";
}

// A kept connection's answers follow each other in its input: each is read
// to its end and no further, and the reader, made ready again, reads the
// next one with nothing of the one before.
TEST(ResponseReader, ReadsAnswersOneAfterAnotherOffOneInput)
{
    // Three answers back to back, the second with an interim answer before it. Only the first has
    // a Content-Type and an X-First, so a field carried over from it would show in the later ones.
    std::string in = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-First: 1\r\nContent-Length: 3\r\n\r\none"
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\ntwo\r\n0\r\n\r\n"
                     "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ResponseReader reader;
    struct Expected {
        int status;
        std::string body;
        std::optional<std::string> content_type, first;
        // The number of fields in the final head. It catches leftovers under names that are not
        // asked for: the second answer has Transfer-Encoding alone, so 1.
        size_t fields;
    };
    const Expected answers[] = {
        {200, "one", "text/event-stream", "1", 3},
        {202, "two", std::nullopt, std::nullopt, 1},
        {404, "", std::nullopt, std::nullopt, 1},
    };
    for (const Expected& a : answers) {
        // A new string for each answer, since take() adds to what it is given.
        std::string body;
        // No new bytes are put in between the rounds. take() has to stop at the end of one answer
        // and leave the following ones in `in`.
        ASSERT_FALSE(reader.take(in, body));
        ASSERT_TRUE(reader.done()) << a.status;
        EXPECT_FALSE(reader.nothing_came());
        EXPECT_EQ(reader.status(), a.status);
        EXPECT_EQ(body, a.body);
        EXPECT_EQ(reader.header("Content-Type"), a.content_type);
        EXPECT_EQ(reader.header("x-first"), a.first);
        EXPECT_EQ(reader.headers().size(), a.fields);
        // reset() has to come after the status and the fields have been looked at, and before the
        // next take(). nothing_came() is then true again even while `in` still holds the next
        // answer: it speaks of the answer being read, not of the input.
        reader.reset();
        EXPECT_TRUE(reader.nothing_came());
    }
    // The three rounds used every byte, the interim answer and the blank line after the last chunk
    // included.
    EXPECT_TRUE(in.empty());
}

TEST(ResponseReader, HeadersComeInTheirOrderAsSpelled)
{
    ResponseReader reader;
    std::string in = "HTTP/1.1 200 OK\r\nMcp-Session-Id: abc\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
                     "Content-Length: 0\r\n\r\n",
                body;
    // The whole answer is in `in`, so a single take() is enough.
    ASSERT_FALSE(reader.take(in, body));
    Headers headers = reader.headers();
    std::vector<std::string> seen;
    for (const auto& h : headers)
        seen.push_back(h.name + ": " + h.value);
    // Fields that repeat are neither joined nor dropped, and names keep the case they came in.
    EXPECT_EQ(seen, (std::vector<std::string>{"Mcp-Session-Id: abc", "Set-Cookie: a=1", "set-cookie: b=2",
                                              "Content-Length: 0"}));
    // A lookup by name ignores case and gives the first of the repeated fields; the second
    // Set-Cookie can be reached only by going through headers().
    EXPECT_EQ(reader.header("SET-COOKIE"), "a=1");  // the first
}

}  // namespace
}  // namespace pelunox::http
