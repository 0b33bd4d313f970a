// Asio's TLS functions, compiled here once for every target that links
// OpenSSL (see boost_net.cpp).
#include <boost/asio/ssl/impl/src.hpp>
