#pragma once
// The time limit of every call to the maker's web services, and the
// sentence a failed call is answered with.
//
// A call that waits longer than the manager's own handler limit would lose
// the caller's connection without an answer; each one ends well before it,
// and says which service did not answer.

#include <chrono>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/transport_error.hpp"

namespace pelunox::maker_addresses {

// One call to the maker's service (sign-in exchange, account, models,
// language, grant, revoke): the whole exchange.
inline constexpr std::chrono::seconds kMakerCallLimit{25};
// A problem report, which may carry large files: the whole upload.
inline constexpr std::chrono::seconds kMakerUploadLimit{90};

// Client settings with the given whole-exchange limit.
http::ClientOptions maker_client_options(std::chrono::seconds limit = kMakerCallLimit);

// "PeluNox did not answer within 25 seconds." for a call that ran out of
// time, else "Could not reach PeluNox: " and the failure's description.
std::string maker_failure(const http::TransportError& error, std::chrono::seconds limit = kMakerCallLimit);

}  // namespace pelunox::maker_addresses
