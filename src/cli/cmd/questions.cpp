/*
 * Puts an agent's question to the user and passes the reply on. answer_question reads the payload
 * leniently, prints the question, and lets prompt_answers print the options and read one line. An
 * empty list means dismissal and leads to reject; anything else goes to reply. Reading blocks the
 * calling thread until a line or the end of input arrives.
 */
#include "cli/cmd/questions.hpp"

#include <iostream>

#include "cli/numbers.hpp"
#include "cli/style/style.hpp"
#include "cli/term_text.hpp"
#include "core/text/unicode.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli::cmd {

namespace {

// A payload that is no object, lacks the key or holds another type there gives the fallback, so a
// malformed event does not throw here.
std::string string_member(const Json& j, const char* key, std::string fallback)
{
    if (j.is_object()) {
        auto it = j.find(key);
        if (it != j.end() && it->is_string())
            return it->get<std::string>();
    }
    return fallback;
}

}  // namespace

std::vector<std::string> prompt_answers(const std::vector<std::string>& options, std::istream& in, live::Writer& err)
{
    bool tty = style::err_is_tty();
    if (!options.empty()) {
        std::string line = "Options: ";
        for (size_t i = 0; i < options.size(); ++i) {
            size_t number = i + 1;
            // A repeated option shows the number of its first occurrence: "yes", "no", "yes" are
            // numbered 1, 2 and 1. Typing 3 still works and selects the same text.
            for (size_t j = 0; j < i; ++j)
                if (options[j] == options[i]) {
                    number = j + 1;
                    break;
                }
            if (i > 0)
                line += "  ";
            line += "[" + std::to_string(number) + "] " + for_terminal(options[i], tty);
        }
        err.write(line + "\n");
    }
    err.write(style::muted() + "> " + style::reset());
    // The prompt has no newline, so it is flushed before the read blocks.
    err.flush();
    std::string line;
    if (!std::getline(in, line))
        return {};
    std::string text(unicode_trim(line));
    if (text.empty())
        return {};
    if (auto n = parse_unsigned(text)) {
        if (*n >= 1 && *n <= options.size())
            return {options[*n - 1]};
        // A number out of range is an answer in itself: with two options, "0" and "7" are returned
        // as typed.
        return {text};
    }
    if (text == "skip" || text == "dismiss")
        return {};
    return {text};
}

std::vector<std::string> prompt_answers(const std::vector<std::string>& options)
{
    live::FileWriter err(stderr);
    return prompt_answers(options, std::cin, err);
}

void answer_question(const chat::ChatRuntime& state, const Json& payload)
{
    bool tty = style::err_is_tty();
    std::string question = string_member(payload, "question", "");
    std::string request_id = string_member(payload, "request_id", "");
    std::string session_id = string_member(payload, "session_id", "");
    std::string kind = string_member(payload, "kind", "ask");
    std::vector<std::string> options;
    if (payload.is_object() && payload.contains("options") && payload["options"].is_array())
        for (const auto& o : payload["options"])
            if (o.is_string())
                options.push_back(o.get<std::string>());
    std::string head = tty ? "\r\x1b[K" : "";
    head += "\n" + style::accent() + "? " + for_terminal(question, tty) + style::reset() + " (" +
            for_terminal(kind, tty) + ")\n";
    live::to_stderr(head);
    auto answers = prompt_answers(options);
    if (answers.empty())
        state.questions->reject(*state.services, session_id, request_id);
    else
        state.questions->reply(*state.services, session_id, request_id, std::move(answers));
}

}  // namespace pelunox::cli::cmd
