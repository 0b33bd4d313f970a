/*
 * Decides whether a shell command has a condensed form and, after it has run, which text stands in
 * for its output. Both public functions go through rewrite_detail, so a command without a rewrite
 * also keeps its output as it is. For the others, filter_output splits the command into words and
 * lets select_filter choose from those words, the matched families and the output itself.
 */
#include "condense/src/gates.hpp"

#include <algorithm>
#include <array>

#include "condense/src/cmds/git/git_cmd.hpp"
#include "condense/src/cmds/system/pipe_cmd.hpp"
#include "condense/src/core/config.hpp"
#include "condense/src/discover/lexer.hpp"
#include "condense/src/discover/registry.hpp"

namespace pelunox::condense {

namespace {

// Commands whose output is data (a file's text, a response body, a listing,
// remote output): their output is never sniffed for a filter, so it comes
// back as it is.
constexpr std::array<std::string_view, 33> kDataFamilies = {
    "condense read",    "condense curl",      "condense wget",     "condense jq",     "condense aws",
    "condense psql",    "condense diff",      "condense wc",       "condense ls",     "condense tree",
    "condense stat",    "condense ssh",       "condense sops",     "condense ps",     "condense df",
    "condense du",      "condense iptables",  "condense systemctl", "condense ping",  "condense rsync",
    "condense gh",      "condense glab",      "condense kubectl",  "condense oc",     "condense docker",
    "condense gcloud",  "condense helm",      "condense skopeo",   "condense jira",   "condense yadm",
    "condense git",     "condense gt",        "condense fail2ban-client"};

// Searches whose output only the match-list or path-list filter may condense.
bool is_search_family(std::string_view f) { return f == "condense grep" || f == "condense rg"; }
bool is_find_family(std::string_view f) { return f == "condense find"; }

std::optional<registry::RewriteOutcome> rewrite_detail(std::string_view command)
{
    std::vector<std::string> exclude, prefixes;
    // When no configuration loads, both lists stay empty and the lookup still goes ahead.
    if (auto cfg = Config::load()) {
        exclude = std::move(cfg->hooks.exclude_commands);
        prefixes = std::move(cfg->hooks.transparent_prefixes);
    }
    // Checked ahead of the registry, so such a command has no outcome whatever rule would match
    // it.
    if (lexer::contains_unattestable_construct(command))
        return std::nullopt;
    return registry::rewrite_command_detail(command, exclude, prefixes);
}

// Binds the numeric arguments, leaving a function of the output alone, which is the form
// select_filter returns.
std::string log_filter(std::string_view o) { return git_cmd::filter_log_output(o, 50, 80); }
std::string diff_filter(std::string_view o) { return git_cmd::compact_diff(o, 200); }

// The filter for a command, or nothing when its output stays as it is.
pipe_cmd::Filter select_filter(const std::vector<std::string>& words, const std::vector<std::string>& families,
                               std::string_view output)
{
    // Git is settled by its words before the families are looked at, because "condense git" is
    // itself a data family and would end in no filter. The subcommand must be the second word: in
    // "git -C dir log" that word is "-C", so the output stays as it is.
    if (!words.empty() && words[0] == "git") {
        if (words.size() < 2)
            return nullptr;
        if (words[1] == "log") {
            // "git log --oneline -5" gets the log filter, while a plain "git log -5" keeps its
            // full output.
            for (size_t i = 2; i < words.size(); ++i)
                if (words[i] == "--oneline" || words[i].starts_with("--pretty=") || words[i].starts_with("--format="))
                    return log_filter;
            return nullptr;
        }
        if (words[1] == "diff") {
            for (size_t i = 2; i < words.size(); ++i)
                if (words[i] == "--stat" || words[i] == "--numstat" || words[i] == "--shortstat" ||
                    words[i] == "--dirstat")
                    return nullptr;
            return diff_filter;
        }
        return nullptr;
    }
    bool searches_only = !families.empty();
    for (const auto& f : families) {
        // One data family among several is enough to leave the whole output alone.
        if (std::find(kDataFamilies.begin(), kDataFamilies.end(), f) != kDataFamilies.end())
            return nullptr;
        if (!is_search_family(f) && !is_find_family(f))
            searches_only = false;
    }
    pipe_cmd::Filter filter = pipe_cmd::auto_detect_filter(output);
    if (searches_only) {
        bool grep_ok = std::any_of(families.begin(), families.end(), [](auto& f) { return is_search_family(f); });
        bool find_ok = std::any_of(families.begin(), families.end(), [](auto& f) { return is_find_family(f); });
        // The detected filter has to fit a family that was matched: output of "condense grep" that
        // looks like a path list stays unfiltered. A null detection ends here too.
        if (!((filter == pipe_cmd::grep_wrapper && grep_ok) || (filter == pipe_cmd::find_wrapper && find_ok)))
            return nullptr;
    }
    return filter;
}

}  // namespace

uint64_t estimate_tokens(std::string_view text)
{
    uint64_t n = text.size();
    // Nine bytes give 2 + 1 = 3 tokens and empty text gives 0. Adding the remainder after the
    // division cannot overflow.
    return n / 4 + (n % 4 != 0 ? 1 : 0);
}

std::optional<std::string> rewrite(std::string_view command)
{
    auto r = rewrite_detail(command);
    if (!r)
        return std::nullopt;
    return std::move(r->text);
}

std::string filter_output(std::string_view command, std::string_view output)
{
    auto outcome = rewrite_detail(command);
    if (!outcome)
        return std::string(output);
    auto words = lexer::shell_split(command);
    pipe_cmd::Filter filter = select_filter(words, outcome->families, output);
    if (!filter)
        return std::string(output);
    std::string filtered = filter(output);
    // A tie keeps the filtered text. Against an output of 10 bytes (3 tokens), a result of 12
    // bytes is returned and one of 13 bytes (4 tokens) is dropped.
    if (estimate_tokens(filtered) > estimate_tokens(output))
        return std::string(output);
    return filtered;
}

}  // namespace pelunox::condense
