#pragma once
// Reading multipart/form-data request bodies as they arrive. The parser
// takes the body in pieces of any size and reports each part's head, its
// data in pieces and its end, so that a caller can check a part's size
// while it is read and stop at once; only an unfinished delimiter or part
// head is held between pieces. parse_multipart reads a whole body into its
// parts on top of it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::api {

struct PartHead {
    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

struct FormField {
    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

// The boundary of a "multipart/form-data; boundary=..." content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
public:
    // What the parser found; the data views are valid only during the call.
    struct Sink {
        std::function<bool(const PartHead&)> begin;   // false: stop reading
        std::function<bool(std::string_view)> data;   // false: stop reading
        std::function<bool()> end;                    // false: stop reading
    };

    // Largest block of part headers.
    static constexpr std::size_t kHeadLimit = 16 * 1024;

    explicit MultipartParser(std::string_view boundary);

    // Reads the next piece of the body. Fails on a malformed body; stops
    // (with success) when the sink asks to or after the closing delimiter.
    Result<void> feed(std::string_view bytes, const Sink& sink);
    // The body has ended: fails unless the closing delimiter was read (or
    // the sink stopped the reading).
    Result<void> finish() const;

    bool done() const { return state_ == State::Done || stopped_; }
    bool stopped() const { return stopped_; }

private:
    enum class State { Preamble, AfterDelimiter, Head, Body, Done };

    // One step on the held bytes: consumed count, or nothing when more
    // bytes are needed.
    Result<std::optional<std::size_t>> step(std::string_view view, const Sink& sink);

    std::string dash_boundary_;   // "--" boundary
    std::string delimiter_;       // CRLF "--" boundary
    State state_ = State::Preamble;
    bool stopped_ = false;
    std::string held_;
};

// The parts of a whole body in the order they arrive.
Result<std::vector<FormField>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace pelunox::api
