#pragma once
// What a pack use case answers the HTTP API: a status and a JSON object
// whose first key is "ok" (the addon store client's answer, which the store
// endpoints pass on).

#include <string>

#include "addonstore/client.hpp"
#include "core/error.hpp"

namespace pelunox::pack_flows {

using PackAnswer = addonstore::StoreAnswer;

// {"ok": false, "error": message} with the status.
inline PackAnswer pack_failure(unsigned status, std::string message)
{
    return addonstore::failure(status, std::move(message));
}
// The same for a failure, with the status of its kind.
inline PackAnswer pack_failure(const Error& error)
{
    return addonstore::failure(http_status(error.kind()), error.to_string());
}

}  // namespace pelunox::pack_flows
