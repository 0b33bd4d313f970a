#pragma once
// The outcome of a routine run as a routine records it: the agent's declared
// status or the verdict on a failed turn, the note that explains it, and the
// rule by which an outcome changes the routine (error streak, panic).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "routines/routine.hpp"

namespace pelunox::routines {

// What the turn runner reports of one turn.
struct TurnResult {
    bool completed = false;
    std::string answer;
    std::optional<std::string> status;
    std::string error;
    std::optional<std::string> error_code;
    std::optional<std::uint16_t> http_status;
};

struct Outcome {
    std::string status;
    std::string note;
};

// "panic" for errors about credentials, permissions or the provider set-up
// (by message, code or a 401/403 status); "warning" for every other failure.
std::string classify_infra_error(const std::optional<std::string>& code, std::optional<std::uint16_t> http_status,
                                 std::string_view message);

// Trimmed, line feeds made blanks, cut to 240 characters plus "…".
std::string clamp_note(std::string_view text);

// The declared status of a completed turn ("success" unless it is exactly
// "error", "panic" or "warning"), or the verdict on a failed one.
Outcome outcome_of(const TurnResult& turn);

// Applies an outcome to the routine at time `now`; false (nothing changed)
// for a status outside the four.
bool apply_outcome(Routine& routine, std::string_view status, std::string_view note, const std::string& now);

// The payload of "routine.status" for the routine as it now stands.
Json status_payload(const Routine& routine);

}  // namespace pelunox::routines
