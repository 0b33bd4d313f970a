#include "secretary/adapters/trusted_input.hpp"
