#pragma once
// The answer of a routine use case: an HTTP status and a JSON body. Failures
// are {"error": message} (routines::err).

#include <string>

#include "core/json/json.hpp"

namespace pelunox::routines {

struct Reply {
    unsigned status = 200;
    Json body;
};

Reply err(unsigned status, std::string message);
// A refused request (400).
Reply err(std::string message);

}  // namespace pelunox::routines
