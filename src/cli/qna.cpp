/*
 * Runs one question through the model and announces a command the answer proposes. run_qna builds
 * the system prompt, awaits the answer, prints the footer and then hands the answer text to
 * proposal_lines. That finds the command with proposed_command and asks the guard about it. The
 * helpers return strings and print nothing; the writing of footer, errors and marker lines is left
 * to run_qna.
 */
#include "cli/qna.hpp"

#include "cli/cmd/elapsed.hpp"
#include "cli/cmd/markers.hpp"
#include "cli/cmd/stream_direct.hpp"
#include "cli/live/writer.hpp"
#include "cli/style/style.hpp"
#include "core/text/unicode.hpp"
#include "guard/guard.hpp"

namespace pelunox::cli {

std::string qna_system_prompt(const std::string& working_dir, const std::string& guard_mode)
{
    return "You are the coding assistant, working in the directory `" + working_dir +
           "`. Use the available tools when a task needs them (running commands, reading/writing files, "
           "searching). Answer in concise Markdown. Guard policy for this run: " +
           guard_mode + ".";
}

std::optional<std::string> proposed_command(const std::string& answer)
{
    size_t start = 0;
    // An answer ending in a line feed brings start to answer.size(); the last line is then empty
    // and the search ends on npos.
    while (start <= answer.size()) {
        size_t at = answer.find('\n', start);
        std::string_view line(answer.data() + start, (at == std::string::npos ? answer.size() : at) - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = unicode_trim(line);
        // The match is case-sensitive. A bare "RUN:" gives an empty command, which is not the same
        // as no proposal.
        if (line.size() >= 4 && line.starts_with("RUN:"))
            return std::string(unicode_trim(line.substr(4)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return std::nullopt;
}

ProposalLines proposal_lines(const guard::Guard& guard, const std::string& answer)
{
    auto command = proposed_command(answer);
    if (!command)
        return {};
    auto verdict = guard.judge(guard::Act::run(*command));
    auto ready = guard.ready_command(*command, "");
    // Comes before the verdict is looked at: a command that cannot be readied is announced as
    // blocked even if the verdict was Allow, and the reason goes to standard error.
    if (!ready)
        return {std::string(cmd::kBlockedMarker) + "\n", "pelunox: " + ready.error().to_string() + "\n"};
    switch (verdict.kind()) {
    case guard::Verdict::Kind::Deny:
        return {std::string(cmd::kBlockedMarker) + ": " + verdict.reason() + "\n", {}};
    case guard::Verdict::Kind::Confirm:
        return {std::string(cmd::kConfirmMarker) + *ready + "  # " + verdict.reason() + "\n", {}};
    case guard::Verdict::Kind::Allow:
        break;
    }
    return {std::string(cmd::kRunMarker) + *ready + "\n", {}};
}

std::string answer_footer(std::chrono::steady_clock::duration elapsed, const models::LlmUsage& usage)
{
    double seconds = std::chrono::duration<double>(elapsed).count();
    return "\n" + style::theme_color("PELUNOX_SUCCESS_RGB", "\x1b[32m") + " \xE2\x9C\x93 " +
           cmd::format_elapsed(seconds) + style::reset() + " \xC2\xB7 " + std::to_string(usage.input) +
           "t in / " + std::to_string(usage.output) + "t out\n";
}

// The parameters are taken by value so that they live in the coroutine frame and stay valid while
// the answer is awaited. The result is 2 when the model call fails and 0 otherwise, also when the
// guard blocks the proposed command.
boost::asio::awaitable<int> run_qna(chat::ChatRuntime state, std::string request, ModelConfig config,
                                    std::string working_dir, std::string guard_mode)
{
    std::string system = qna_system_prompt(working_dir, guard_mode);
    auto start = std::chrono::steady_clock::now();
    auto answer = co_await cmd::stream_direct(config, system, request);
    if (!answer) {
        live::to_stderr("pelunox: " + answer.error().message() + "\n");
        co_return 2;
    }
    // The clock is read after the whole answer has arrived, so the time covers the complete
    // stream.
    live::to_stderr(answer_footer(std::chrono::steady_clock::now() - start, answer->usage));
    auto lines = proposal_lines(*state.guard, answer->text);
    if (!lines.err.empty())
        live::to_stderr(lines.err);
    if (!lines.out.empty())
        live::to_stdout(lines.out);
    co_return 0;
}

}  // namespace pelunox::cli
