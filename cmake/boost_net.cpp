// Asio's own functions, compiled here once for every target that uses them
// (the build defines BOOST_ASIO_SEPARATE_COMPILATION, so its headers only
// declare them).
#include <boost/asio/impl/src.hpp>
