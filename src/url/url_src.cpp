// The compiled part of Boost.URL, built into the URL reader (Debian ships no
// library of it).
#include <boost/url/src.hpp>
