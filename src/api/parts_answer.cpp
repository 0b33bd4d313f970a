/*
 * Sends or collects an answer made of `body`, then the pieces of `body_rest`, then what
 * `body_parts` yields until it reports that none are left. The writer frames each non-empty text
 * as one chunk and passes it to the caller's `write`; the gatherer appends the texts to `body`.
 * Both return false as soon as `body_parts` reports a break.
 */
#include "api/parts_answer.hpp"

#include <array>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace pelunox::api {

namespace {

std::string head_of(const Response& res, bool keep_alive)
{
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(res.status));
    std::string head =
        fmt::format("HTTP/1.1 {} {}\r\n", res.status,
                    reason.empty() ? std::string_view("Unknown") : std::string_view(reason.data(), reason.size()));
    for (const auto& f : res.headers.fields())
        head += f.name + ": " + f.value + "\r\n";
    if (!keep_alive)
        head += "connection: close\r\n";
    head += "transfer-encoding: chunked\r\n\r\n";
    return head;
}

}  // namespace

Awaitable<bool> write_in_parts(Response& res, bool keep_alive, const WriteTexts& write)
{
    // Writes `before` and then `text` as one chunk (nothing for an empty
    // text, which would end the body).
    auto chunk = [&](std::string_view before, std::string_view text) -> Awaitable<bool> {
        // Chunk sizes are written in hexadecimal: 26 bytes of text get the line "1a".
        const std::string size = text.empty() ? std::string() : fmt::format("{:x}\r\n", text.size());
        const std::array<std::string_view, 4> texts = {before, size, text,
                                                       text.empty() ? std::string_view() : std::string_view("\r\n")};
        co_return co_await write(texts);
    };
    // The head shares a write with the first chunk, or goes alone when `body` is empty. The
    // temporary string lives until the whole awaited expression ends, so the view of it stays
    // valid.
    if (!co_await chunk(head_of(res, keep_alive), res.body))
        co_return false;
    for (const auto& piece : res.body_rest)
        if (!co_await chunk({}, *piece))
            co_return false;
    std::string part;
    for (;;) {
        part.clear();
        const auto left = co_await res.body_parts(part);
        if (left == Response::PartsLeft::broken)
            co_return false;
        // Written before the test for the end, because the last part may bring text along with
        // `none`.
        if (!co_await chunk({}, part))
            co_return false;
        if (left == Response::PartsLeft::none)
            break;
    }
    static constexpr std::array<std::string_view, 1> kEnd = {"0\r\n\r\n"};
    // The closing chunk is sent whatever `keep_alive` says; without it the result is false even
    // for a complete answer.
    co_return co_await write(kEnd) && keep_alive;
}

Awaitable<bool> gather_parts(Response& res)
{
    // The local keeps the callable alive through the loop. A moved-from function object need not
    // be empty, so the member is cleared by hand.
    auto parts = std::move(res.body_parts);
    res.body_parts = nullptr;
    for (const auto& piece : res.body_rest)
        res.body += *piece;
    res.body_rest.clear();
    std::string part;
    for (;;) {
        part.clear();
        const auto left = co_await parts(part);
        if (left == Response::PartsLeft::broken)
            co_return false;
        res.body += part;
        if (left == Response::PartsLeft::none)
            co_return true;
    }
}

}  // namespace pelunox::api
