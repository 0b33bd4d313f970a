#pragma once
// Routes that only the user may use (the answers to the user's questions,
// the end of a browser hand-over): a request from a process the model
// started is refused, whether or not its processes are confined.

#include <optional>

#include "api/http.hpp"

namespace pelunox::api {

// 403 "Only the user answers this: the request came from a process the
// model started." when one of the model's processes holds the client end of
// the request's connection; nothing otherwise.
std::optional<Response> refuse_model_process(const Request& req);

}  // namespace pelunox::api
