#pragma once
// Actions of a learned skill's protocol server: the server is started when
// it does not run, then POST "/api/call/<action>" on 127.0.0.1 with
// {"args", "session"}; the reply's "ok", "note" and "error" decide.

#include <chrono>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/adapters/step.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::secretary::adapter {

namespace asio = boost::asio;

// How long one exchange with the server may take.
inline constexpr std::chrono::milliseconds kServerCallLimit{60000};

// Action names are [A-Za-z0-9_.-]+ and never hold "..".
bool valid_action_name(std::string_view action);

// The result text ("done via protocol server" unless the reply has a "note"
// text), or the error. A failure says whether the server may have acted.
Awaitable<StepResult<std::string>> server_action_step(skills::SkillManager manager, std::string skill,
                                                      std::string action, Json args, Json session,
                                                      std::chrono::milliseconds limit = kServerCallLimit);
Awaitable<Result<std::string>> run_server_action_mgr(skills::SkillManager manager, std::string skill,
                                                     std::string action, Json args, Json session,
                                                     std::chrono::milliseconds limit = kServerCallLimit);

}  // namespace pelunox::secretary::adapter
