/*
 * Rewrites a shell line by cutting it at its operators and offering each piece to the rule table.
 * rewrite_command_detail joins continued lines, tokenizes the result and copies it to the output
 * piece by piece; of a pipeline it offers just the last stage. rewrite_segment_inner peels
 * assignments, wrappers and configured prefixes by calling itself on the rest, then sets trailing
 * redirections aside, and rewrite_classified turns the bare command into its table form. A Context
 * carries the exclusions, the prefixes and the growing family list through these calls. For a
 * piece, an empty optional means that it stays as written.
 */
#include "condense/src/discover/registry.hpp"

#include <algorithm>

#include "condense/src/core/text.hpp"
#include "condense/src/core/toml_filter.hpp"
#include "condense/src/discover/classify.hpp"
#include "condense/src/discover/lexer.hpp"
#include "condense/src/discover/rules.hpp"
#include "core/log.hpp"

namespace pelunox::condense::registry {

using lexer::TokenKind;

namespace {

// Words that run the command after them, so the rewrite goes behind them: "noglob go test" becomes
// "noglob condense go test".
constexpr std::string_view kWrappers[] = {"uv run", "noglob", "command", "builtin", "exec", "nocorrect"};

// Holds references to locals of rewrite_command_detail, so it must not outlive that call. A family
// is added right before a successful return, which keeps failed attempts out of the list; "go test
// && go build" adds the same family twice.
struct Context {
    const std::vector<ExcludePattern>& excludes;
    const std::vector<std::string>& prefixes;
    std::vector<std::string>& families;
};

// Needs the exact name or the name and a space, so a longer word such as "condenser" does not
// count.
bool is_condense_command(std::string_view c) { return c == "condense" || c.starts_with("condense "); }

std::string_view first_word(std::string_view s)
{
    auto words = utils::split_whitespace(s);
    return words.empty() ? std::string_view{} : words[0];
}

std::optional<std::string> rewrite_segment_inner(std::string_view raw_segment, Context& ctx, bool in_pipeline,
                                                 int depth);

// Expects a command already freed of assignments and wrappers; its trailing redirections arrive
// apart in suffix, so they cannot disturb the matching.
std::optional<std::string> rewrite_classified(std::string_view command, std::string_view suffix, Context& ctx,
                                              bool in_pipeline)
{
    auto cls = classify_command(command);
    using Kind = Classification::Kind;
    if (cls.kind == Kind::Ignored)
        return std::nullopt;
    if (cls.kind == Kind::Unsupported) {
        if (in_pipeline || toml_filter::toml_disabled())
            return std::nullopt;
        std::string stripped = strip_absolute_path(utils::trim(command));
        if (is_excluded(stripped, ctx.excludes))
            return std::nullopt;
        std::string_view word = first_word(stripped);
        if (toml_filter::is_condense_reserved_command(word))
            return std::nullopt;
        if (!toml_filter::command_matches_filter(stripped))
            return std::nullopt;
        // The family is named after the text from strip_absolute_path, while the output keeps the
        // command as it was written.
        ctx.families.push_back("condense " + std::string(word));
        return "condense " + std::string(command) + std::string(suffix);
    }

    std::string clean(command);
    if (auto m = rules::env_prefix_re().find(clean))
        clean.erase(0, m->end());
    // Exclusions see the bare command: "sudo curl x" arrives here as "curl x", so an entry "curl"
    // covers it too.
    if (is_excluded(utils::trim(clean), ctx.excludes))
        return std::nullopt;
    const auto& table = rules::table();
    // Takes the first row with this name. The two uv rows and the two php rows share theirs, so
    // rows of one name must agree in prefixes and pipe flag.
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const rules::CondenseRule& r) { return r.condense_cmd == cls.condense_equivalent; });
    if (it == table.end())
        return std::nullopt;
    const auto& rule = *it;
    // The grep and rg rows set allow_as_pipe_final; other commands at the end of a pipeline stay
    // as they are.
    if (in_pipeline && !(rule.allow_as_pipe_final && pipeline_final_command_is_safe(rule.condense_cmd, command)))
        return std::nullopt;

    // Comes before the prefix loop, because the row's prefixes want "run" straight after the tool
    // name and would miss options placed between the two.
    if (auto parts = parse_golangci_run_parts(command)) {
        ctx.families.emplace_back(rule.condense_cmd);
        if (parts->first.empty())
            return "condense golangci-lint " + parts->second;
        return "condense golangci-lint " + parts->first + " " + parts->second;
    }
    if (rule.condense_cmd == "condense gh") {
        // These flags let the caller choose the output format, so the command is left alone. The
        // search covers the whole text, so the words inside a quoted title count as well.
        std::string lower = utils::ascii_lower(command);
        if (utils::contains(lower, "--json") || utils::contains(lower, "--jq") || utils::contains(lower, "--template"))
            return std::nullopt;
    }
    std::string cmd(command);
    static constexpr std::string_view php_rows[] = {"condense ecs",     "condense pest",    "condense pint",
                                                    "condense phpunit", "condense phpstan", "condense paratest"};
    // The row prefixes are compared from the first byte, so a leading "php " and "./" must go
    // first: "php ./vendor/bin/phpunit tests" reaches normalize_php_tool_command as
    // "vendor/bin/phpunit tests".
    if (std::find(std::begin(php_rows), std::end(php_rows), rule.condense_cmd) != std::end(php_rows)) {
        if (cmd.starts_with("php "))
            cmd = std::string(utils::trim_start(std::string_view(cmd).substr(4)));
        if (cmd.starts_with("./"))
            cmd.erase(0, 2);
        cmd = normalize_php_tool_command(cmd);
    }
    // The first prefix that fits wins, so the order within a row matters. "go test ./..." loses
    // "go" and becomes "condense go" plus "test ./...".
    for (const auto& prefix : rule.rewrite_prefixes) {
        if (auto rest = strip_word_prefix(cmd, prefix)) {
            ctx.families.emplace_back(rule.condense_cmd);
            std::string out(rule.condense_cmd);
            if (!rest->empty()) {
                out += ' ';
                out += *rest;
            }
            out += suffix;
            return out;
        }
    }
    // A row's pattern can accept more than its prefixes: the pytest pattern takes "python3.11 -m
    // pytest", but no prefix fits it, so it stays unchanged.
    return std::nullopt;
}

// Each peeled layer is put back in front of what the inner call returns. depth starts at 0 and
// grows with each layer; the limit bounds the recursion.
std::optional<std::string> rewrite_segment_inner(std::string_view raw_segment, Context& ctx, bool in_pipeline, int depth)
{
    std::string_view part = utils::trim(raw_segment);
    if (part.empty() || depth > 9)
        return std::nullopt;

    // Leading assignments, sudo and env.
    if (auto m = rules::env_prefix_re().find(part); m && m->end() > 0) {
        std::string_view prefix = part.substr(0, m->end());
        std::string_view rest = utils::trim(part.substr(m->end()));
        // Looks for the name and equals sign, so the value plays no part. The test sits before the
        // inner call, so nothing behind the prefix gets rewritten.
        if (utils::contains(prefix, "CONDENSE_DISABLED=")) {
            log::line("", "[condense] CONDENSE_DISABLED=1 detected \u2014 skipping filter for this command. Remove "
                          "CONDENSE_DISABLED=1 to restore token savings.");
            return std::nullopt;
        }
        auto rw = rewrite_segment_inner(rest, ctx, in_pipeline, depth + 1);
        if (!rw)
            return std::nullopt;
        // The match includes the blanks after the last assignment, so "FOO=1 " and "condense go
        // test" join without an added space.
        return std::string(prefix) + *rw;
    }

    bool past_wrappers = false;
    for (std::string_view w : kWrappers) {
        if (part == w)
            return std::nullopt;
        if (part.size() > w.size() && part.starts_with(w) && part[w.size()] == ' ') {
            std::string_view rest = utils::trim_start(part.substr(w.size() + 1));
            if (rest.empty())
                return std::nullopt;
            if (auto rw = rewrite_segment_inner(rest, ctx, in_pipeline, depth + 1))
                return std::string(w) + " " + *rw;
            // If the command behind "uv run" has no rewrite, the whole text goes on to the steps
            // below, where the table's own "uv run" row can apply. The other wrappers have no such
            // second chance.
            if (w == "uv run") {
                past_wrappers = true;
                break;
            }
            return std::nullopt;
        }
    }
    (void)past_wrappers;

    // The list is sorted longest first, and the first match decides even when its inner call
    // fails. With "a b" and "a" configured, "a b go test" is split after "a b".
    for (const auto& p : ctx.prefixes) {
        if (part == p)
            return std::nullopt;
        if (part.size() > p.size() && part.starts_with(p) && part[p.size()] == ' ') {
            std::string_view rest = utils::trim_start(part.substr(p.size() + 1));
            if (rest.empty())
                return std::nullopt;
            auto rw = rewrite_segment_inner(rest, ctx, in_pipeline, depth + 1);
            if (!rw)
                return std::nullopt;
            return p + " " + *rw;
        }
    }

    // Trailing redirections with their targets.
    std::string_view command = part, suffix;
    {
        auto tokens = lexer::tokenize_inner(part, false);
        std::optional<size_t> first_removed;
        size_t i = tokens.size();
        // Walks back from the end over redirections and their targets and stops at the first other
        // token. The i >= 2 test keeps tokens[i - 2] in range.
        while (i > 0) {
            const auto& t = tokens[i - 1];
            if (t.kind == TokenKind::Redirect) {
                first_removed = i - 1;
                i -= 1;
            } else if (t.kind == TokenKind::Arg && i >= 2 && tokens[i - 2].kind == TokenKind::Redirect) {
                first_removed = i - 2;
                i -= 2;
            } else {
                break;
            }
        }
        if (first_removed) {
            // The suffix starts where the trimmed command ends and so keeps the gap: "go test >
            // out.txt" splits into "go test" and " > out.txt".
            command = utils::trim_end(part.substr(0, tokens[*first_removed].offset));
            suffix = part.substr(command.size());
        }
    }

    // Returns the text as it came, which callers compare with the input to see that nothing
    // changed.
    if (is_condense_command(command))
        return std::string(part);

    // tail goes this way with any arguments, head just with an option. If no line-count pattern
    // fits, as for "tail -f a.log", the command is left alone instead of falling through to the
    // table.
    if (!in_pipeline && command.size() >= 5 &&
        (command.starts_with("tail ") || (command.size() > 5 && command.starts_with("head -")))) {
        auto r = rewrite_line_range(command);
        if (!r)
            return std::nullopt;
        ctx.families.emplace_back("condense read");
        return *r + std::string(suffix);
    }

    if (command.starts_with("cat ")) {
        std::string_view rest = utils::trim_start(command.substr(4));
        // "cat -n a.txt" goes on to the table, while any other leading option, as in "cat -A
        // a.txt", keeps cat as it is.
        if (rest.starts_with('-') && !(rest.starts_with("-n ") || rest.starts_with("-n\t")))
            return std::nullopt;
    }

    return rewrite_classified(command, suffix, ctx, in_pipeline);
}

// Compares texts instead of asking whether a rewrite exists, because a piece that is already a
// condense command comes back equal and must not count as a change.
void append_piece(std::string& out, bool& changed, std::string_view part, Context& ctx)
{
    auto rw = rewrite_segment_inner(part, ctx, false, 0);
    std::string_view text = rw ? std::string_view(*rw) : part;
    out.append(text);
    if (text != part)
        changed = true;
}

size_t skip_blanks(std::string_view line, size_t pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    return pos;
}

}  // namespace

// Returns an empty string for the prefix alone and nothing when it does not fit. The space test
// keeps "go" from matching "gofmt".
std::optional<std::string> strip_word_prefix(std::string_view command, std::string_view prefix)
{
    if (command == prefix)
        return std::string();
    if (command.size() > prefix.size() && command.starts_with(prefix) && command[prefix.size()] == ' ')
        return std::string(utils::trim_start(command.substr(prefix.size() + 1)));
    return std::nullopt;
}

// Works on tokens, so a "<<" inside quotes is no redirection. Callers give up on such a line
// because the body is data, not commands to split and rewrite.
bool has_heredoc(std::string_view line)
{
    for (const auto& t : lexer::tokenize_inner(line, false))
        if (t.kind == TokenKind::Redirect && t.value.starts_with("<<"))
            return true;
    return false;
}

bool is_excluded(std::string_view command, const std::vector<ExcludePattern>& patterns)
{
    for (const auto& p : patterns) {
        if (p.expression ? p.expression->search(command) : command.starts_with(p.literal))
            return true;
    }
    return false;
}

std::vector<ExcludePattern> compile_exclude_patterns(const std::vector<std::string>& entries)
{
    std::vector<ExcludePattern> out;
    for (const auto& entry : entries) {
        std::string_view t = utils::trim(entry);
        // A lone "^" would match at the start of every command and so exclude them all.
        if (t.empty() || t == "^") {
            log::line("", "condense: warning: ignoring trivial exclude_commands pattern '" + entry + "'");
            continue;
        }
        // An entry with a leading caret is used as a regex; other text is escaped and must end at
        // a word end, so "go test" excludes "go test ./..." but not "go tests".
        std::string expr = t.starts_with('^') ? std::string(t) : "^" + regex_escape(t) + "($|\\s)";
        auto re = Regex::compile(expr);
        if (re) {
            out.push_back(ExcludePattern{std::move(*re), {}});
        } else {
            log::line("", "condense: warning: invalid exclude_commands pattern '" + entry +
                              "': " + re.error().message());
            // An entry that does not compile still works as a plain prefix test in is_excluded.
            out.push_back(ExcludePattern{std::nullopt, std::string(t)});
        }
    }
    return out;
}

std::vector<std::string> normalize_transparent_prefixes(const std::vector<std::string>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries) {
        auto t = utils::trim(e);
        if (!t.empty())
            out.emplace_back(t);
    }
    // Longest first lets the more specific prefix win. The order among equal lengths puts
    // duplicates side by side, which std::unique needs.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> rewrite_line_range(std::string_view command)
{
    for (const Regex* re : {&rules::head_n_re(), &rules::head_lines_re()})
        if (auto m = re->find(command))
            return "condense read " + std::string(*m->group(2)) + " --max-lines " + std::string(*m->group(1));
    if (command.size() > 5 && command.starts_with("head -"))
        return std::nullopt;
    for (const Regex* re : {&rules::tail_n_re(), &rules::tail_n_space_re(), &rules::tail_lines_eq_re(),
                            &rules::tail_lines_space_re()})
        if (auto m = re->find(command))
            return "condense read " + std::string(*m->group(2)) + " --tail-lines " + std::string(*m->group(1));
    return std::nullopt;
}

// Rejects grep and rg when they read their patterns from a file, which could be standard input,
// the very stream the pipeline feeds. Words after "--" are operands and are not checked.
bool pipeline_final_command_is_safe(std::string_view condense_cmd, std::string_view command)
{
    if (condense_cmd != "condense grep" && condense_cmd != "condense rg")
        return true;
    auto words = lexer::shell_split(command);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--")
            break;
        if (w == "--file" || w.starts_with("--file="))
            return false;
        // Short options can be bundled, so an "f" anywhere in the word counts: "-nf" is rejected,
        // and so is "-efoo", where it belongs to a pattern.
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('f', 1) != std::string::npos)
            return false;
    }
    return true;
}

std::optional<RewriteOutcome> rewrite_command_detail(std::string_view input,
                                                     const std::vector<std::string>& exclude_commands,
                                                     const std::vector<std::string>& transparent_prefixes)
{
    // The views and token offsets below all refer to this string, so it must stay alive and
    // unchanged until the end.
    std::string joined = rules::line_continuation_re().replace_all(input, " ");
    std::string_view line = utils::trim(joined);
    if (line.empty() || has_heredoc(line) || utils::contains(line, "$(("))
        return std::nullopt;
    auto excludes = compile_exclude_patterns(exclude_commands);
    auto prefixes = normalize_transparent_prefixes(transparent_prefixes);
    RewriteOutcome outcome;
    Context ctx{excludes, prefixes, outcome.families};

    bool has_list = utils::contains(line, "&&") || utils::contains(line, "||") || utils::contains(line, ";") ||
                    utils::contains(line, "|") || utils::contains(line, " & ");
    // A single condense command is the one case that yields an outcome without a change; its
    // family list is empty.
    if (!has_list && is_condense_command(line)) {
        outcome.text = std::string(line);
        return outcome;
    }

    auto tokens = lexer::tokenize_inner(line, false);
    bool any_pipe = false, any_group = false;
    for (const auto& t : tokens) {
        if (t.kind == TokenKind::Pipe || t.kind == TokenKind::PipeStderr)
            any_pipe = true;
        if (t.kind == TokenKind::Special && (t.value == "(" || t.value == ")" || t.value == "{" || t.value == "}"))
            any_group = true;
    }
    // The scan below does not track nesting, so it could cut a pipeline in the middle of a group.
    if (any_pipe && any_group)
        return std::nullopt;

    std::string& out = outcome.text;
    size_t seg = 0;
    bool changed = false;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const auto& tok = tokens[k];
        // The pipeline branch consumes tokens ahead of k; this skips them.
        if (tok.offset < seg)
            continue;
        if (tok.kind == TokenKind::Operator || (tok.kind == TokenKind::Special && tok.value == "&")) {
            append_piece(out, changed, utils::trim(line.substr(seg, tok.offset - seg)), ctx);
            size_t after = tok.offset + tok.value.size();
            // Operators get uniform spacing, "a&&b" becoming "a && b" and "a ;b" becoming "a; b".
            // Spacing alone does not set changed.
            if (tok.value == ";") {
                out += ';';
                if (after < line.size())
                    out += ' ';
            } else {
                out += ' ';
                out += tok.value;
                out += ' ';
            }
            seg = skip_blanks(line, after);
        } else if (tok.kind == TokenKind::Pipe || tok.kind == TokenKind::PipeStderr) {
            size_t end_idx = k + 1;
            while (end_idx < tokens.size() && tokens[end_idx].kind != TokenKind::Operator &&
                   !(tokens[end_idx].kind == TokenKind::Special && tokens[end_idx].value == "&"))
                ++end_idx;
            size_t pipeline_end = end_idx < tokens.size() ? tokens[end_idx].offset : line.size();
            bool qualifies = true;
            size_t stage_start = seg;
            size_t last_pipe_end = seg;
            for (size_t j = k; j < end_idx; ++j) {
                const auto& t = tokens[j];
                if (t.kind != TokenKind::Pipe && t.kind != TokenKind::PipeStderr)
                    continue;
                // One stderr pipe or empty stage rules out the whole pipeline, which is then
                // copied as written.
                if (t.kind == TokenKind::PipeStderr)
                    qualifies = false;
                if (utils::trim(line.substr(stage_start, t.offset - stage_start)).empty())
                    qualifies = false;
                stage_start = t.offset + t.value.size();
                last_pipe_end = stage_start;
            }
            std::string_view last = utils::trim(line.substr(last_pipe_end, pipeline_end - last_pipe_end));
            if (last.empty())
                qualifies = false;
            bool rewritten = false;
            if (qualifies) {
                // Earlier stages feed another program that expects their usual output, so just the
                // last one is tried: "cat a.log | grep err" becomes "cat a.log | condense grep
                // err".
                auto rw = rewrite_segment_inner(last, ctx, true, 0);
                if (rw && *rw != last) {
                    out.append(utils::trim(line.substr(seg, last_pipe_end - seg)));
                    out += ' ';
                    out += *rw;
                    changed = true;
                    rewritten = true;
                }
            }
            if (!rewritten)
                out.append(utils::trim(line.substr(seg, pipeline_end - seg)));
            // seg now stands on the operator itself, so the next round appends an empty piece and
            // then the operator.
            seg = pipeline_end;
            if (end_idx >= tokens.size()) {
                if (!changed)
                    return std::nullopt;
                return outcome;
            }
        }
    }
    // substr throws when the start lies past the end, hence the std::min. A line that ends in an
    // operator leaves an empty last piece.
    append_piece(out, changed, utils::trim(line.substr(std::min(seg, line.size()))), ctx);
    if (!changed)
        return std::nullopt;
    return outcome;
}

std::optional<std::string> rewrite_command(std::string_view line, const std::vector<std::string>& exclude_commands,
                                           const std::vector<std::string>& transparent_prefixes)
{
    auto r = rewrite_command_detail(line, exclude_commands, transparent_prefixes);
    if (!r)
        return std::nullopt;
    // A member of a local is not moved implicitly, so without std::move the text would be copied.
    return std::move(r->text);
}

}  // namespace pelunox::condense::registry
