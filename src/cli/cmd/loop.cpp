/*
 * Runs the agent repeatedly on one goal and stops at the first answer that passes the verdict
 * check. cmd_loop parses the words, refuses an empty goal or a missing key with status 2, then
 * blocks on loop_body. Each pass builds its prompt with loop_prompt and judges the result with
 * verdict_passes, so the verdict wording in those two must stay in step. Progress goes to standard
 * error.
 */
#include "cli/cmd/loop.hpp"

#include "cli/ask.hpp"
#include "cli/live/writer.hpp"
#include "cli/model_config.hpp"
#include "cli/numbers.hpp"
#include "cli/runtime.hpp"
#include "cli/style/style.hpp"
#include "cli/subcommands.hpp"
#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli::cmd {

namespace {

// The parameters are taken by value so that the coroutine frame owns them across each suspension
// and does not depend on the caller's objects.
boost::asio::awaitable<int> loop_body(chat::ChatRuntime state, LoopArgs args, ModelConfig config, std::string dir)
{
    std::string reset = style::reset();
    for (std::uint64_t n = 1; n <= args.max; ++n) {
        live::to_stderr("\n" + style::theme_color("PELUNOX_MUTED_RGB", "\x1b[2m") + "iteration " +
                        std::to_string(n) + "/" + std::to_string(args.max) + ": building & checking\xE2\x80\xA6" +
                        reset + "\n");
        AgentTurn turn{loop_prompt(args.goal, n), config, "build", "confirm", "main", dir};
        auto done = co_await run_agent_turn(state, turn);
        // A turn that fails ends the whole loop with its own status; its answer is not judged and
        // no further pass runs.
        if (done.status != 0)
            co_return done.status;
        if (verdict_passes(turn_answer(state, done))) {
            live::to_stderr("\n" + style::theme_color("PELUNOX_SUCCESS_RGB", "\x1b[32m") +
                            "\xE2\x9C\x93 goal verified on iteration " + std::to_string(n) + reset + "\n");
            co_return 0;
        }
        // With a max of UINT64_MAX, ++n would wrap to 0 and the loop condition would always hold,
        // so the last pass leaves here.
        if (n == UINT64_MAX)
            break;
    }
    live::to_stderr("\n" + style::theme_color("PELUNOX_WARN_RGB", "\x1b[33m") + "loop exhausted after " +
                    std::to_string(args.max) + " iterations \xE2\x80\x94 goal not verified." + reset + "\n");
    co_return 0;
}

}  // namespace

LoopArgs scan_loop_args(const std::vector<std::string>& words)
{
    LoopArgs a;
    std::vector<std::string> goal;
    // The flag may stand anywhere: the words "fix", "--max", "5", "tests" give the goal "fix
    // tests" and max 5. A trailing --max without a value is dropped and the default limit stays.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--max") {
            if (i + 1 >= words.size())
                break;
            a.max = parse_unsigned(words[++i]).value_or(3);
        } else {
            goal.push_back(words[i]);
        }
    }
    for (size_t i = 0; i < goal.size(); ++i)
        a.goal += (i ? " " : "") + goal[i];
    return a;
}

std::string loop_prompt(const std::string& goal, std::uint64_t iteration)
{
    return goal + "\n\nThis is iteration " + std::to_string(iteration) +
           " of a verifier loop. After doing the work, END your answer with exactly one line: `VERDICT: PASS` "
           "when the goal is met and verified, or `VERDICT: FAIL` plus a precise reason when it is not.";
}

bool verdict_passes(const std::string& answer)
{
    std::string_view rest = answer;
    std::string_view last;
    // Walks back from the end, so an earlier PASS line does not count when a FAIL line follows it.
    while (!rest.empty()) {
        size_t at = rest.rfind('\n');
        std::string_view line = at == std::string_view::npos ? rest : rest.substr(at + 1);
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(0, at);
        if (!unicode_trim(line).empty()) {
            last = unicode_trim(line);
            break;
        }
    }
    // Marks go first, then white space: "**VERDICT: PASS**" passes, while "VERDICT: PASS." does
    // not, because the comparison is exact.
    auto strip = [](std::string_view v) {
        while (!v.empty() && (v.front() == '`' || v.front() == '*' || v.front() == '_'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == '`' || v.back() == '*' || v.back() == '_'))
            v.remove_suffix(1);
        return unicode_trim(v);
    };
    return strip(last) == "VERDICT: PASS";
}

int cmd_loop(const std::vector<std::string>& words)
{
    LoopArgs args = scan_loop_args(words);
    if (args.goal.empty()) {
        live::to_stderr("usage: pelunox cli loop \"<goal>\" [--max N]\n");
        return 2;
    }
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    ModelConfig config = ModelConfig::resolve(*state.services);
    if (!config.api_key) {
        live::to_stderr("pelunox: no model/key configured.\n");
        return 2;
    }
    return block_on(loop_body(std::move(state), std::move(args), std::move(config), working_dir(std::nullopt)));
}

}  // namespace pelunox::cli::cmd
