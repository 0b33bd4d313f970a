#pragma once
// The "question" message part, as it waits for the user and once closed.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::questions {

// "question-" followed by the request id: the part's "id".
std::string part_id(std::string_view request_id);

// {"type": "question", "id", "question", "options", "answer": "", "state":
// "waiting", "kind", "agent": "main", "tool"}.
Json waiting_part(std::string_view request_id, std::string_view question, const std::vector<std::string>& options,
                  std::string_view kind);

// {"type": "question", "id", "question", "answer", "state": "answered",
// "kind", "agent": "main", "tool"}: no "options".
Json closed_part(std::string_view request_id, std::string_view question, std::string_view answer,
                 std::string_view kind);

// Adds "agent" when the part has none, then "tool" when it has none: for a
// question with a string "kind", "ask_user" for the kind "ask" and the kind
// itself otherwise. (The turn runner's general part tagging does the same
// for question parts.)
Json tag_question_part(Json part, std::string_view agent);

}  // namespace pelunox::questions
