#pragma once
// Trusted roots and TLS client settings of a script host run. Roots come
// from SSL_CERT_FILE and the folders of SSL_CERT_DIR when either is set,
// otherwise from OpenSSL's default store (Debian's ca-certificates).

#include <memory>
#include <string>

#include "core/error.hpp"
#include "http/client.hpp"
#include "http/tls_context.hpp"

namespace pelunox::script_host {

// The TLS client configuration every raw TLS socket of a run shares:
// TLS 1.2 and 1.3, server certificates checked against the gathered roots,
// no client certificate, no ALPN. Error: "no system root certificates
// found" when no root could be read.
Result<std::shared_ptr<http::TlsContext>> build_tls_connector();

// Options of the host's HTTP clients: the model's way out
// (http::model_client), a 90 s limit per request, at most 10 redirects, the
// same roots; `verify` false accepts any certificate.
http::ClientOptions host_http_options(bool verify);

}  // namespace pelunox::script_host
