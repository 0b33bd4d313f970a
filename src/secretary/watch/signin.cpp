#include "secretary/watch/signin.hpp"
