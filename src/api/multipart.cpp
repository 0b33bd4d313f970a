/*
 * Parses multipart/form-data incrementally, from pieces of the body that may be cut at any byte.
 * `feed` joins the bytes held from the last piece to the new ones and runs `step` until it asks
 * for more; `step` is a state machine going from the preamble through delimiter, head and body,
 * back to the delimiter for each further part. Parts reach the caller through the sink as begin,
 * data and end calls. `finish` must follow the last piece, since `feed` does not report a body
 * that stops early. `parse_multipart` does all this for a body already in memory.
 */
#include "api/multipart.hpp"

#include <fmt/format.h>

#include "api/http.hpp"
#include "core/text/ascii.hpp"
#include "core/text/media_type.hpp"

namespace pelunox::api {

namespace {

// The value of `key` among "; key=value" parameters (quotes removed).
std::optional<std::string> param(std::string_view header, std::string_view key)
{
    // The search starts at the first ';', so the leading value (`form-data`) is never taken for a
    // parameter.
    size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto rest = trim_ows(header.substr(pos));
        auto eq = rest.find('=');
        if (eq == std::string_view::npos)
            continue;
        // `rest` runs to the end of the header, so for a parameter without '=' the name cut here
        // reaches into the next one. It then matches nothing, and the loop moves on to the next
        // ';'.
        if (!iequals(trim_ows(rest.substr(0, eq)), key))
            continue;
        auto value = rest.substr(eq + 1);
        if (!value.empty() && value.front() == '"') {
            std::string out;
            for (size_t i = 1; i < value.size(); ++i) {
                // A backslash makes the next character literal: `"a\"b"` gives `a"b`. A quoted
                // value that never closes counts as absent.
                if (value[i] == '\\' && i + 1 < value.size()) {
                    out += value[++i];
                } else if (value[i] == '"') {
                    return out;
                } else {
                    out += value[i];
                }
            }
            return std::nullopt;
        }
        auto end = value.find(';');
        return std::string(trim_ows(value.substr(0, end)));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type)
{
    auto type = parse_media_type(content_type);
    if (!type || type->essence() != "multipart/form-data")
        return std::nullopt;
    // An empty boundary would reduce the delimiter to bare dashes. The upper limit also bounds
    // what is held back while scanning a body: 200 characters make a delimiter of 204 bytes, so at
    // most 203 are kept.
    auto b = type->parameter("boundary");
    if (!b || b->empty() || b->size() > 200)
        return std::nullopt;
    return b;
}

namespace {

Result<PartHead> parse_head(std::string_view headers)
{
    PartHead head;
    size_t line_start = 0;
    // Using `<=` lets an empty block pass through once as an empty line, which gives a head with
    // no fields set and no error. A non-empty line without a colon fails. If a header is repeated,
    // the last one wins.
    while (line_start <= headers.size()) {
        auto nl = headers.find("\r\n", line_start);
        auto line = headers.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            auto name = trim_ows(line.substr(0, colon));
            auto value = trim_ows(line.substr(colon + 1));
            if (iequals(name, "content-disposition")) {
                head.name = param(value, "name");
                head.filename = param(value, "filename");
            } else if (iequals(name, "content-type")) {
                head.content_type = std::string(value);
            }
        } else if (!line.empty()) {
            return fail("malformed part header");
        }
        if (nl == std::string_view::npos)
            break;
        line_start = nl + 2;
    }
    return head;
}

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary)
    : dash_boundary_("--" + std::string(boundary)),
      delimiter_("\r\n--" + std::string(boundary))
{}

// Handles one state at the front of `view` and returns how many bytes it used. An empty optional
// means more input is needed; 0 means the state changed without using any, so the caller must go
// on. A false from a sink call sets `stopped_`.
Result<std::optional<std::size_t>> MultipartParser::step(std::string_view view, const Sink& sink)
{
    switch (state_) {
    case State::Preamble: {
        auto at = view.find(dash_boundary_);
        if (at == std::string_view::npos) {
            // Keep what could still be the start of the first delimiter.
            size_t keep = std::min(view.size(), dash_boundary_.size() - 1);
            // Nothing can be dropped yet, so more input is asked for; returning 0 here would make
            // `feed` loop forever. With boundary `ab`, `--ab` is 4 bytes: of 10 bytes without a
            // match 7 are dropped and 3 kept.
            if (view.size() == keep)
                return std::optional<std::size_t>();
            return std::optional<std::size_t>(view.size() - keep);
        }
        state_ = State::AfterDelimiter;
        return std::optional<std::size_t>(at + dash_boundary_.size());
    }
    case State::AfterDelimiter:
        if (view.size() < 2)
            return std::optional<std::size_t>();
        // The closing delimiter. Whatever follows it in this view is used up unread.
        if (view.substr(0, 2) == "--") {
            state_ = State::Done;
            return std::optional<std::size_t>(view.size());
        }
        if (view.substr(0, 2) != "\r\n")
            return fail("malformed part delimiter");
        state_ = State::Head;
        // The line end stays: an empty block of headers ends right after it.
        return std::optional<std::size_t>(0);
    case State::Head: {
        auto end = view.find("\r\n\r\n");
        // The limit keeps a head that never ends from growing the held bytes without bound.
        if (end == std::string_view::npos) {
            if (view.size() > kHeadLimit)
                return fail("part headers too large");
            return std::optional<std::size_t>();
        }
        // The view still starts with the delimiter's line end, which is skipped here. For `\r\nA:
        // b\r\n\r\n` the end is found at 6, the headers are the 4 bytes from 2, and 10 bytes are
        // used. Without headers the end is at 0 and the length must be 0, as `end - 2` would wrap
        // around.
        auto head = parse_head(view.substr(2, end >= 2 ? end - 2 : 0));
        if (!head)
            return fail(head.error());
        state_ = State::Body;
        if (sink.begin && !sink.begin(*head))
            stopped_ = true;
        return std::optional<std::size_t>(end + 4);
    }
    case State::Body: {
        // The delimiter includes the line end before the dashes, so that line end is not part of
        // the data. With boundary `ab`, `hi\r\n--ab` gives the data `hi` and uses 2 + 6 bytes.
        auto at = view.find(delimiter_);
        if (at == std::string_view::npos) {
            // Everything but a possible start of the delimiter is data.
            size_t keep = std::min(view.size(), delimiter_.size() - 1);
            size_t give = view.size() - keep;
            if (give == 0)
                return std::optional<std::size_t>();
            // The piece points into the caller's buffer or `held_`, so a sink must copy what it
            // wants to keep after the call.
            if (sink.data && !sink.data(view.substr(0, give)))
                stopped_ = true;
            return std::optional<std::size_t>(give);
        }
        // With the delimiter at 0 there is no data left to give, but `end` is still called. When
        // `data` refuses the piece, this step returns before `end`.
        if (at > 0 && sink.data && !sink.data(view.substr(0, at))) {
            stopped_ = true;
            return std::optional<std::size_t>(at);
        }
        state_ = State::AfterDelimiter;
        if (sink.end && !sink.end())
            stopped_ = true;
        return std::optional<std::size_t>(at + delimiter_.size());
    }
    case State::Done: return std::optional<std::size_t>(view.size());
    }
    return std::optional<std::size_t>();
}

Result<void> MultipartParser::feed(std::string_view bytes, const Sink& sink)
{
    if (done())
        return ok();
    // Bytes held from the last piece come first; a piece that finds nothing
    // held is read where it lies, without a copy.
    std::string_view view = bytes;
    if (!held_.empty()) {
        held_.append(bytes);
        view = held_;
    }
    size_t pos = 0;
    while (!done()) {
        auto used = step(view.substr(pos), sink);
        if (!used)
            return fail(used.error());
        if (!*used)
            break;
        pos += **used;
    }
    // Copied out before `held_` is replaced, because `view` may point into `held_` itself.
    std::string rest(view.substr(std::min(pos, view.size())));
    held_ = std::move(rest);
    return ok();
}

Result<void> MultipartParser::finish() const
{
    if (done())
        return ok();
    if (state_ == State::Preamble)
        return fail("no boundary found in the body");
    if (state_ == State::Head)
        return fail("incomplete part headers");
    // Reached when the input ends inside a part's body or right after a delimiter.
    return fail("incomplete multipart stream");
}

Result<std::vector<FormField>> parse_multipart(std::string_view body, std::string_view boundary)
{
    std::vector<FormField> out;
    MultipartParser parser(boundary);
    MultipartParser::Sink sink{
        .begin =
            [&](const PartHead& head) {
                out.push_back(FormField{head.name, head.filename, head.content_type, {}});
                return true;
            },
        .data =
            [&](std::string_view piece) {
                // `back()` is valid here because the parser enters the body state only through the
                // head, where `begin` has added the field.
                out.back().data.append(piece);
                return true;
            },
        .end = [] { return true; },
    };
    TRY(parser.feed(body, sink));
    TRY(parser.finish());
    return out;
}

}  // namespace pelunox::api
