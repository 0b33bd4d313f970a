// Asio's and Beast's own functions, compiled here once for every target that
// uses them (the build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION, so their headers only declare them).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
