#include "secretary/adapters/lookup.hpp"
