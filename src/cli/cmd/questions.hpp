#pragma once
// Answering an agent's question at the terminal: the question and its
// numbered options on standard error, one line read from standard input,
// and the answer (or the dismissal) handed to the question service.

#include <istream>
#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "cli/live/writer.hpp"
#include "core/json/json.hpp"

namespace pelunox::cli::cmd {

// Shows the options and the prompt on `err`, reads one line from `in`:
// an option's number selects it, "skip", "dismiss", an empty line or the
// end of input dismiss (empty list), any other text is the answer.
std::vector<std::string> prompt_answers(const std::vector<std::string>& options, std::istream& in,
                                        live::Writer& err);
std::vector<std::string> prompt_answers(const std::vector<std::string>& options);

// Handles one "question.asked" payload: shows it, prompts, replies or
// rejects through the question service.
void answer_question(const chat::ChatRuntime& state, const Json& payload);

}  // namespace pelunox::cli::cmd
