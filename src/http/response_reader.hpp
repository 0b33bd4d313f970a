#pragma once
// An HTTP/1 answer read from the bytes a caller takes off its own socket,
// by Beast's parser: the head (interim 1xx answers passed over), then the
// body as it comes, by its length, in chunks or up to the end of the stream.
// For code that drives a plain blocking socket itself (the kept
// connection's direct way, the liveness probe); code on an event loop reads
// with http_io.
//
// A malformed answer is refused, not guessed at: a header line without ":",
// Content-Length given twice with different values or beside
// Transfer-Encoding, a chunk size that overflows, a head over the limit.
// Transfer-Encoding whose last coding is not chunked is read to the end of
// the stream.
//
//   ResponseReader reader;
//   std::string in = ..., body;           // bytes read off the socket
//   if (auto bad = reader.take(in, body)) ... refused: *bad says why
//   if (reader.head_done()) ... reader.status(), reader.headers()
//   ... at the end of the stream: reader.end_of_stream()

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace pelunox::http {

class ResponseReader {
public:
    // The longest head: the status line and the fields.
    static constexpr size_t kHeadLimit = 64 * 1024;

    // `no_body`: the answer to HEAD, which has a head only. The body may be
    // as long as it comes.
    explicit ResponseReader(bool no_body = false);
    ~ResponseReader();
    ResponseReader(ResponseReader&&) noexcept;
    ResponseReader& operator=(ResponseReader&&) noexcept;
    // Ready for the next answer, as a new reader is, with the space the
    // last one took.
    void reset(bool no_body = false);

    // Takes what it can of `in` (the bytes taken are erased from it) and
    // appends what it holds of the body to `body`; nothing taken means more
    // bytes are needed. Why the answer is refused, when it is.
    std::optional<std::string> take(std::string& in, std::string& body);
    // The peer ended the stream: the body is whole when it runs to the end
    // of the stream, else the answer was cut short (why).
    std::optional<std::string> end_of_stream();

    // No byte of an answer has been taken yet.
    bool nothing_came() const { return !got_some_; }
    bool head_done() const;
    bool done() const;
    int status() const;
    Headers headers() const;
    // The first value of a header of the head, names compared without
    // regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The connection may carry the next request once the body is done.
    bool keep_alive() const;

private:
    struct Parser;
    std::unique_ptr<Parser> p_;
    bool no_body_ = false;
    bool got_some_ = false;
    void fresh();
};

}  // namespace pelunox::http
