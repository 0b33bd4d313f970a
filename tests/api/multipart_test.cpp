// The multipart reader fed in pieces: the parts come out the same however
// the body is cut (one piece, two pieces at every offset, byte by byte),
// including data that looks like the start of a delimiter; malformed and
// unfinished bodies fail; a sink that stops ends the reading at once.

#include <gtest/gtest.h>

#include "api/multipart.hpp"

using namespace pelunox;
using api::FormField;
using api::MultipartParser;

namespace {

// Checks the streaming parser against the one-call api::parse_multipart. One fixed body is parsed
// whole, and the result, checked field by field, becomes the reference for the same body fed
// through a sink in pieces. Two further tests cover the errors bad bodies give and a sink that
// declines more data.
constexpr std::string_view kBoundary = "XyZ";

// The first part's data holds near misses of the delimiter: "\r\n--Xy-" matches five characters
// after the line break's start and then departs, and the "\r\n--X" before the real delimiter must
// be given back as data. The JSON line ends in its own "\n", which stays, while the "\r\n" after
// it belongs to the delimiter.
const std::string kBody =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"subject\"\r\n\r\n"
    "Hello\r\n--Xy-no delimiter\r\n-\r\n--X\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"stream\"; filename=\"a b.jsonl\"\r\n"
    "Content-Type: application/jsonl\r\n\r\n"
    "{\"x\":1}\n\r\n"
    "--XyZ\r\n\r\n"
    "no headers\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
    "\r\n"
    "--XyZ--\r\nepilogue";

// The parts read from the body cut at these offsets.
std::vector<FormField> read_in_pieces(const std::string& body, const std::vector<size_t>& cuts)
{
    // The sink appends to the last entry, so begin must push a part before any of its data
    // arrives.
    std::vector<FormField> out;
    MultipartParser parser(kBoundary);
    MultipartParser::Sink sink{
        .begin = [&](const api::PartHead& h) { out.push_back({h.name, h.filename, h.content_type, {}}); return true; },
        .data = [&](std::string_view d) { out.back().data.append(d); return true; },
        .end = [] { return true; },
    };
    size_t at = 0;
    // Cuts must ascend and stay within the body, since cut - at is unsigned. The rest after the
    // last cut is fed separately, possibly as an empty piece.
    for (size_t cut : cuts) {
        EXPECT_TRUE(parser.feed(std::string_view(body).substr(at, cut - at), sink));
        at = cut;
    }
    EXPECT_TRUE(parser.feed(std::string_view(body).substr(at), sink));
    EXPECT_TRUE(parser.finish());
    return out;
}

bool same(const std::vector<FormField>& a, const std::vector<FormField>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].filename != b[i].filename || a[i].content_type != b[i].content_type ||
            a[i].data != b[i].data)
            return false;
    return true;
}

TEST(MultipartReader, SamePartsHoweverTheBodyIsCut)
{
    auto whole = api::parse_multipart(kBody, kBoundary);
    ASSERT_TRUE(whole) << whole.error().to_string();
    ASSERT_EQ(whole->size(), 4u);
    EXPECT_EQ((*whole)[0].name, "subject");
    EXPECT_EQ((*whole)[0].data, "Hello\r\n--Xy-no delimiter\r\n-\r\n--X");
    EXPECT_EQ((*whole)[1].filename, "a b.jsonl");
    EXPECT_EQ((*whole)[1].content_type, "application/jsonl");
    EXPECT_EQ((*whole)[1].data, "{\"x\":1}\n");
    EXPECT_EQ((*whole)[2].name, std::nullopt);
    EXPECT_EQ((*whole)[2].data, "no headers");
    EXPECT_EQ((*whole)[3].data, "");

    // Offsets 0 and size() are included, so an empty first or last piece is tried too.
    for (size_t cut = 0; cut <= kBody.size(); ++cut)
        EXPECT_TRUE(same(read_in_pieces(kBody, {cut}), *whole)) << "cut at " << cut;
    std::vector<size_t> every;
    // Cuts at 1 to size() - 1 make every piece one byte, the last fed after the loop.
    for (size_t i = 1; i < kBody.size(); ++i)
        every.push_back(i);
    EXPECT_TRUE(same(read_in_pieces(kBody, every), *whole));
}

TEST(MultipartReader, MalformedAndUnfinishedBodies)
{
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"", "no boundary found in the body"},
        {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n", "incomplete part headers"},
        {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhalf", "incomplete multipart stream"},
        {"--XyZ!!", "malformed part delimiter"},
        {"--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", "malformed part header"},
        {"--XyZ\r\n" + std::string(MultipartParser::kHeadLimit + 1, 'h'), "part headers too large"},
    };
    for (const auto& c : cases) {
        auto parts = api::parse_multipart(c.body, kBoundary);
        ASSERT_FALSE(parts) << c.body.substr(0, 40);
        EXPECT_EQ(parts.error().message(), c.error) << c.body.substr(0, 40);
    }
}

TEST(MultipartReader, SinkStopsTheReading)
{
    MultipartParser parser(kBoundary);
    size_t data_calls = 0, begins = 0;
    MultipartParser::Sink sink{
        .begin = [&](const api::PartHead&) { ++begins; return true; },
        .data = [&](std::string_view) { ++data_calls; return false; },
        .end = [] { return true; },
    };
    // Stopping is not a failure: feed still returns true, and stopped() tells the difference.
    ASSERT_TRUE(parser.feed(kBody, sink));
    EXPECT_TRUE(parser.stopped());
    EXPECT_EQ(begins, 1u);
    EXPECT_EQ(data_calls, 1u);
    EXPECT_TRUE(parser.feed("more", sink));
    EXPECT_EQ(data_calls, 1u);
    // finish() succeeds although the closing delimiter was never processed.
    EXPECT_TRUE(parser.finish());
}

}  // namespace
