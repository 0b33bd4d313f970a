#include "secretary/adapters/runner.hpp"
