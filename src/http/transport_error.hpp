#pragma once
// Why an HTTP exchange failed before a complete response was read. The kind
// is chosen from libcurl's result code (and the socket error behind it), never
// from message texts, and selects the plain-language sentence shown to users.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace pelunox::http {

enum class TransportKind {
    Tls,          // the TLS handshake failed
    Refused,      // the peer refused the connection
    Reset,        // the connection was reset by the peer
    Closed,       // the connection closed before the response was complete
    Unreachable,  // no route to the network or host
    Resolve,      // the host name could not be resolved
    Timeout,      // a time limit ran out (total, idle or connect)
    Certificate,  // the peer's certificate could not be verified
    Proxy,        // the proxy failed
    Cancelled,    // the transfer was stopped by its caller
    InvalidUrl,   // the URL is malformed or its scheme is not http/https
    Barred,       // a model's client may not connect there (http/reach.hpp)
    Other,        // anything else
};

struct TransportError {
    TransportKind kind = TransportKind::Other;
    // libcurl's result code (0 for failures detected by this client itself).
    int curl_code = 0;
    // The detailed text of the failure (libcurl's error buffer, or our own
    // text for time limits and cancellation). Never contains header values.
    std::string message;

    bool cancelled() const { return kind == TransportKind::Cancelled; }
};

template <typename T>
using HttpResult = tl::expected<T, TransportError>;

// Words that name the other side in the sentences below.
struct PeerWords {
    std::string_view noun = "server";        // "Connection to the server was refused."
    std::string_view short_noun = "server";  // "The server may be down, ..."
};

// The sentence of a kind, or an empty text for kinds without one (InvalidUrl,
// Other).
std::string transport_sentence(TransportKind kind, PeerWords words = {});

// The text shown for a failure: the kind's sentence followed by the trimmed
// detail (first `detail_limit` characters) in parentheses; for kinds without
// a sentence, the detail itself; "Network error" when the detail is blank.
std::string describe(const TransportError& error, PeerWords words = {}, size_t detail_limit = 200);

std::string_view kind_name(TransportKind kind);

}  // namespace pelunox::http
