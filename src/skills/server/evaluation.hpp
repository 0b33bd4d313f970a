#pragma once
// One call of an endpoint script: the script and the skill's library are
// read afresh, wrapped, and evaluated with the host object and the prelude
// in a script context made for this call alone, on a thread of its own with
// its own event loop; the answer is the JSON value the script's promise
// fulfils with. Nothing survives the call inside the engine: globals,
// pending requests and the call's WebSocket tasks end with it.
//
// Only names the endpoints folder lists are run. A call is cut short after
// its time limit (120 s unless set otherwise; long-lived sessions pass none):
// a script that computes without pausing is stopped inside the engine, one
// that waits is abandoned with its event loop.
//
// Errors are texts: "endpoint '<name>' not found or too large", "js runtime:
// ...", "js context: ...", "endpoint '<name>' failed: ..." (the engine's
// generic exception text, or "time limit of <n>s exceeded"), "endpoint
// '<name>' returned non-JSON (<reason>): <first 200 characters>". An
// exception inside the endpoint is no error: it is the answer
// {"ok":false,"error":...}.

#include <chrono>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "skills/server/endpoint_skill.hpp"
#include "skills/server/host_object.hpp"

namespace pelunox::skills::server {

inline constexpr std::chrono::milliseconds kDefaultCallTimeLimit{120000};

struct CallInputs {
    EndpointSkill skill;
    std::string name;
    Json args = Json::object();
    Json session = Json::object();
    EndpointCtx ctx;
    // None: no limit (a channel session's lasting endpoint). A caller that
    // wants a shorter one (a test) sets its own.
    std::optional<std::chrono::milliseconds> time_limit = kDefaultCallTimeLimit;
};

// Runs on the current thread's event loop, which must be this call's own.
Awaitable<Result<Json>> call_endpoint(CallInputs in);

// Blocks the calling thread: a new event loop runs the call to its end.
Result<Json> run_endpoint_call(CallInputs in);

// From any coroutine: runs the call on an evaluation thread of the shared
// pool and resumes the caller with its result. A caller that stops waiting
// leaves the call to run to its end.
Awaitable<Result<Json>> call_endpoint_blocking(CallInputs in);

}  // namespace pelunox::skills::server
