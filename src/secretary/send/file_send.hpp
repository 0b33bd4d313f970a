#pragma once
// Sending one local file, with an optional caption, to one contact through
// a signed-in web app. The routes, in order: the skill's protocol-server
// action "send_file", the skill's in-page send_file adapter, then either the
// app's trained action "send_file" or the page driver.

#include <string>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::send {

// The success text of the route that delivered the file, or the error. A
// caption of three or more characters is remembered as the channel's own
// outbound text (so that the app's echo of it is not taken for an inbound
// message) and forgotten again when the send fails.
Awaitable<Result<std::string>> webapp_send_file(SecretaryHandle state, connectors::Channel channel, std::string to,
                                                std::string file_path, std::string caption);

}  // namespace pelunox::secretary::send
