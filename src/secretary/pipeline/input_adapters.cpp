#include "secretary/pipeline/input_adapters.hpp"
