#pragma once
// The TLS settings that connections of one kind share (roots, versions,
// verification), named without Asio's SSL headers: a header that only
// holds or passes them on needs no more than this. The sources that build
// or use one include <boost/asio/ssl/context.hpp>.

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace pelunox::http {

using TlsContext = boost::asio::ssl::context;

}  // namespace pelunox::http
