#include "secretary/adapters/dispatch.hpp"
