#include "secretary/daemon/lifecycle.hpp"
