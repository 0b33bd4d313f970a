#include "http/response_reader.hpp"

#include <cstddef>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <tuple>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace pelunox::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// The parser of one answer, its fields in an arena of the reader's own: a
// head of the usual size takes no allocation, and the next answer reuses the
// space.
struct ResponseReader::Parser {
    using Allocator = std::pmr::polymorphic_allocator<char>;
    alignas(std::max_align_t) std::byte space[1024];
    std::pmr::monotonic_buffer_resource arena{space, sizeof space};
    std::optional<bhttp::response_parser<bhttp::buffer_body, Allocator>> answer;

    Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    auto& operator*() { return *answer; }
    const auto& operator*() const { return *answer; }
    void renew()
    {
        answer.reset();
        arena.release();
        answer.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(Allocator(&arena)));
    }
};

ResponseReader::ResponseReader(bool no_body) : no_body_(no_body) { fresh(); }

void ResponseReader::reset(bool no_body)
{
    no_body_ = no_body;
    got_some_ = false;
    fresh();
}

ResponseReader::~ResponseReader() = default;
ResponseReader::ResponseReader(ResponseReader&&) noexcept = default;
ResponseReader& ResponseReader::operator=(ResponseReader&&) noexcept = default;

void ResponseReader::fresh()
{
    if (!p_)
        p_ = std::make_unique<Parser>();
    p_->renew();
    auto& parser = **p_;
    parser.header_limit(kHeadLimit);
    parser.body_limit(boost::none);
    if (no_body_)
        parser.skip(true);
}

namespace {

std::string refusal(const boost::system::error_code& ec)
{
    if (ec == bhttp::error::header_limit)
        return "the answer's head is too long";
    if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length)
        return "the answer's length is malformed";
    if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension)
        return "a chunk of the answer is malformed";
    return "the answer is malformed: " + ec.message();
}

}  // namespace

std::optional<std::string> ResponseReader::take(std::string& in, std::string& body)
{
    size_t at = 0;
    size_t written = body.size();
    body.resize(written + in.size());  // a body takes no more than the bytes it comes in
    std::optional<std::string> refused;
    while (at < in.size() && !done()) {
        auto& parser = **p_;
        const bool in_head = !parser.is_header_done();
        auto& space = parser.get().body();
        space.data = body.data() + written;
        space.size = body.size() - written;
        const size_t room = space.size;
        boost::system::error_code ec;
        const size_t used = parser.put(asio::buffer(in.data() + at, in.size() - at), ec);
        written += room - space.size;
        space.data = nullptr;
        space.size = 0;
        at += used;
        if (used > 0)
            got_some_ = true;
        if (ec == bhttp::error::need_buffer)
            ec = {};
        if (ec == bhttp::error::need_more)
            break;
        if (ec) {
            refused = refusal(ec);
            break;
        }
        if (in_head && parser.is_header_done()) {
            const auto& fields = parser.get();
            if (fields.count(bhttp::field::transfer_encoding) && fields.count(bhttp::field::content_length)) {
                refused = "the answer's length is malformed";
                break;
            }
            if (parser.get().result_int() / 100 == 1 && parser.is_done()) {
                fresh();  // an interim answer; the real one follows
                continue;
            }
        }
        if (used == 0)
            break;
    }
    body.resize(written);
    in.erase(0, at);
    return refused;
}

std::optional<std::string> ResponseReader::end_of_stream()
{
    if (done())
        return std::nullopt;
    boost::system::error_code ec;
    (**p_).put_eof(ec);
    if (ec)
        return (**p_).is_header_done() ? "the connection ended before the end of the answer"
                                       : "the connection ended before the answer's head";
    return std::nullopt;
}

bool ResponseReader::head_done() const { return (**p_).is_header_done(); }

bool ResponseReader::done() const { return (**p_).is_done(); }

int ResponseReader::status() const { return static_cast<int>((**p_).get().result_int()); }

Headers ResponseReader::headers() const
{
    Headers out;
    const auto& fields = (**p_).get();
    out.reserve(static_cast<size_t>(std::distance(fields.begin(), fields.end())));
    for (const auto& field : fields)
        out.add(std::string(field.name_string()), std::string(field.value()));
    return out;
}

std::optional<std::string_view> ResponseReader::header(std::string_view name) const
{
    const auto& fields = (**p_).get();
    auto it = fields.find(boost::beast::string_view(name.data(), name.size()));
    if (it == fields.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

bool ResponseReader::keep_alive() const { return (**p_).get().keep_alive() && !(**p_).need_eof(); }

}  // namespace pelunox::http
