// The compiled part of Boost.URL, built into this module (Debian ships no
// library of it).
#include <boost/url/src.hpp>
