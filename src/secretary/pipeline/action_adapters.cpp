#include "secretary/pipeline/action_adapters.hpp"
