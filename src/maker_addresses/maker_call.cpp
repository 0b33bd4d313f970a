/*
 * Builds client settings from a call's time limit and words a failed call as one sentence; the
 * timeout text repeats the limit passed in, so give both functions the same one.
 */
#include "maker_addresses/maker_call.hpp"

#include <fmt/format.h>

namespace pelunox::maker_addresses {

http::ClientOptions maker_client_options(std::chrono::seconds limit)
{
    http::ClientOptions options;
    options.timeout = limit;
    return options;
}

std::string maker_failure(const http::TransportError& error, std::chrono::seconds limit)
{
    if (error.kind == http::TransportKind::Timeout)
        return fmt::format("PeluNox did not answer within {} seconds.", limit.count());
    return "Could not reach PeluNox: " + http::describe(error, {.noun = "PeluNox", .short_noun = "PeluNox"});
}

}  // namespace pelunox::maker_addresses
