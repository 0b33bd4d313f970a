#include "secretary/watch/inbound.hpp"
