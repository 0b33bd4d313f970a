/*
 * Turns a failed exchange into words: a plain sentence for users and a short fixed name for the
 * kind. describe cuts the raw detail to length, asks transport_sentence for the kind's sentence
 * and joins whichever of the two it has. The kind alone selects the sentence, so the detail can be
 * blank without changing it. No state is kept between calls.
 */
#include "http/transport_error.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace pelunox::http {

namespace {

// The first `limit` UTF-8 characters of a text.
std::string_view first_chars(std::string_view s, size_t limit)
{
    // Counts the bytes that start a character and passes over continuation bytes (10xxxxxx), so
    // the cut does not split a character. With limit 2, "aéb" stops at the "b", byte 3, and gives
    // "aé".
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == limit)
                return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

}  // namespace

std::string transport_sentence(TransportKind kind, PeerWords w)
{
    switch (kind) {
    case TransportKind::Tls:
        return fmt::format("Could not establish a secure connection to the {} (TLS handshake failed).", w.noun);
    case TransportKind::Refused:
        return fmt::format("Connection to the {} was refused. The {} may be down, or your network is blocking it.",
                           w.noun, w.short_noun);
    case TransportKind::Reset:
        return fmt::format("The connection to the {} was reset. Check your network and try again.", w.noun);
    case TransportKind::Closed:
        return fmt::format("The connection to the {} was closed unexpectedly. Check your network and try again.",
                           w.noun);
    case TransportKind::Unreachable:
        return "The network is unreachable. Check your internet connection.";
    case TransportKind::Resolve:
        return fmt::format(
            "Could not reach the {} (the server address could not be resolved). Check your internet connection.",
            w.noun);
    case TransportKind::Timeout:
        return fmt::format("The {} did not respond in time. Check your network and try again.", w.noun);
    case TransportKind::Certificate:
        return fmt::format("The {}'s security certificate could not be verified.", w.noun);
    case TransportKind::Proxy:
        return "Could not connect through your network proxy. Check your proxy settings.";
    case TransportKind::Cancelled:
        return "The connection was aborted.";
    // Barred has no sentence either; describe then shows the detail alone.
    case TransportKind::InvalidUrl:
    case TransportKind::Barred:
    case TransportKind::Other:
        break;
    }
    return {};
}

std::string describe(const TransportError& error, PeerWords words, size_t detail_limit)
{
    // The second trim removes blanks the cut leaves at the end: "no route" cut to 3 characters is
    // "no ", then "no". A limit of 0 empties the detail, so just the sentence remains.
    std::string_view detail = ascii_trim(first_chars(ascii_trim(error.message), detail_limit));
    std::string sentence = transport_sentence(error.kind, words);
    if (detail.empty())
        return sentence.empty() ? "Network error" : sentence;
    if (sentence.empty())
        return std::string(detail);
    return fmt::format("{} ({})", sentence, detail);
}

// The views are of string literals, so they stay valid however long a caller keeps them.
std::string_view kind_name(TransportKind kind)
{
    switch (kind) {
    case TransportKind::Tls: return "tls";
    case TransportKind::Refused: return "refused";
    case TransportKind::Reset: return "reset";
    case TransportKind::Closed: return "closed";
    case TransportKind::Unreachable: return "unreachable";
    case TransportKind::Resolve: return "resolve";
    case TransportKind::Timeout: return "timeout";
    case TransportKind::Certificate: return "certificate";
    case TransportKind::Proxy: return "proxy";
    case TransportKind::Cancelled: return "cancelled";
    case TransportKind::InvalidUrl: return "invalid_url";
    case TransportKind::Barred: return "barred";
    case TransportKind::Other: return "other";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "other";
}

}  // namespace pelunox::http
