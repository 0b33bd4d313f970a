/*
 * Looks up the connection's two endpoints among the model's processes and answers 403 on a match;
 * without a peer address it returns nothing.
 */
#include "api/user_only.hpp"

#include "platform/peer_process.hpp"

namespace pelunox::api {

std::optional<Response> refuse_model_process(const Request& req)
{
    if (req.peer_address.empty())
        return std::nullopt;
    if (!platform::connection_from_model(req.peer_address, req.peer_port, req.local_address, req.local_port))
        return std::nullopt;
    return error_response(403, "Only the user answers this: the request came from a process the model started.");
}

}  // namespace pelunox::api
