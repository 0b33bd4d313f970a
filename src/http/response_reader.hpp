#pragma once
// An HTTP/1 answer read from the bytes a caller takes off its own socket:
// the head (interim 1xx answers passed over), then the body as it comes, by
// its length, in chunks or up to the end of the stream. For code that
// drives a plain blocking socket itself (the kept connection's direct way,
// the liveness probe); code on an event loop reads with http_io.
//
// A malformed answer is refused, not guessed at: a status line that is not
// "HTTP/1.x NNN reason", a line that does not end in CRLF, a header line
// without ":" or with a name that is no token, a control byte in a value,
// Content-Length given twice with different values or beside
// Transfer-Encoding, a chunk size that is not hex or overflows, a chunk not
// followed by CRLF, a head (or a trailer section) over the limit.
// Transfer-Encoding whose last coding is not chunked is read to the end of
// the stream. A header folded onto the next line (obs-fold) reads as one
// value, the fold replaced by spaces.
//
// The head is kept in a buffer of the reader's own, which the next answer
// reuses: a kept connection's answers take no allocation once the first
// has sized it.
//
//   ResponseReader reader;
//   std::string in = ..., body;           // bytes read off the socket
//   if (auto bad = reader.take(in, body)) ... refused: *bad says why
//   if (reader.head_done()) ... reader.status(), reader.headers()
//   ... at the end of the stream: reader.end_of_stream()

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace pelunox::http {

class ResponseReader {
public:
    // The longest head: the status line and the fields; the trailers of a
    // chunked body have the same limit.
    static constexpr size_t kHeadLimit = 64 * 1024;

    // `no_body`: the answer to HEAD, which has a head only. The body may be
    // as long as it comes.
    explicit ResponseReader(bool no_body = false);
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
    bool head_done() const { return stage_ != Stage::head; }
    bool done() const { return stage_ == Stage::done; }
    int status() const { return status_; }
    Headers headers() const;
    // The first value of a header of the head, names compared without
    // regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The connection may carry the next request once the body is done.
    bool keep_alive() const { return keep_alive_ && framing_ != Framing::to_end; }

private:
    enum class Stage { head, body, done };
    enum class Framing { none, length, chunked, to_end };
    enum class Chunk { size, data, data_end, trailers };
    struct Field {
        uint32_t name_at, name_size, value_at, value_size;
    };

    void fresh();
    // Reads the head in `in` (whole, its end at `end`); why it is refused.
    std::optional<std::string> read_head(std::string_view in);
    std::optional<std::string> frame_body();
    // The chunked body: takes from `in` at `at`, appending to `body`.
    std::optional<std::string> take_chunks(std::string_view in, size_t& at, std::string& body);

    bool no_body_ = false;
    bool got_some_ = false;
    Stage stage_ = Stage::head;
    Framing framing_ = Framing::none;
    Chunk chunk_ = Chunk::size;
    int status_ = 0;
    bool keep_alive_ = false;
    uint64_t left_ = 0;    // of the body's length, or of the chunk
    size_t scanned_ = 0;   // of the head (or trailers) in the input, looked at for its end
    size_t trailers_ = 0;  // bytes of trailers taken
    std::string text_;     // the head, as it came (obs-folds blanked)
    std::vector<Field> fields_;
};

}  // namespace pelunox::http
