#pragma once
// One reasoning-effort probe: a minimal chat completion that asks for one
// effort in one format, to learn whether an OpenAI-compatible server takes
// it.

#include <string>

#include "core/awaitable.hpp"
#include "http/client.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::llm {

enum class ProbeVerdict {
    Accepted,      // 2xx
    Rejected,      // 400, or another error status whose body names the effort
    Inconclusive,  // transport failure, or an error status for another reason
};

// POSTs {"model", "messages":[{"role":"user","content":"hi"}], "stream":
// false, "max_tokens": 1} plus the effort ("chat_template_kwargs":
// {"reasoning_effort": effort} for the format "chat_template_kwargs", else
// "reasoning_effort": effort) to `url` (the complete Chat Completions URL),
// with the authentication headers of the endpoint's dialect. The client's
// limits apply; it must outlive the call. Never fails.
Awaitable<ProbeVerdict> probe_one_effort_request(http::Client& client, std::string url, ModelEndpoint endpoint,
                                                 std::string format, std::string effort);

std::string_view verdict_name(ProbeVerdict verdict);

}  // namespace pelunox::llm
