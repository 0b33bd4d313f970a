// Beast's own functions, compiled here once for every target that uses them
// (the build defines BOOST_BEAST_SEPARATE_COMPILATION; see boost_net.cpp).
#include <boost/beast/src.hpp>
