// Judging one act: a shell command, a file read or a file write.

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "guard/shell_words.hpp"
#include "guard/text.hpp"

namespace pelunox::guard {

// Turns an act into a Verdict: decide applies the policy to what judge finds, and judge sends
// commands to judge_run, reads and writes to judge_path. Checks run in a fixed order and the first
// to answer ends the judgement, so a denied command is refused before a confirm-first rule can ask
// about it. Commands are matched in several spellings through first_match, and the paths they name
// go through the same scope and deny-path tests as file acts. judge_program stands apart: it takes
// a program's argv plus the command text already judged, and gives a refusal or nothing.
std::optional<Hit> first_match(const std::vector<Pattern>& rules, const std::vector<std::string>& candidates,
                               std::string_view label)
{
    for (const auto& c : candidates)
        for (const auto& r : rules)
            if (re2::RE2::PartialMatch(c, *r))
                return Hit{c, r->pattern(), std::string(label)};
    return std::nullopt;
}

// Searches the lowercased command for plain substrings and answers for the first row that fits.
// Spacing therefore counts: "|sh" does not contain "| sh".
std::optional<std::string> builtin_risky(std::string_view command)
{
    struct Row {
        std::string_view text;
        std::string_view description;
        bool download = false;  // needs "| sh" or "| bash" too; answered without the row text
        // A second text that must also occur, anywhere in the command; empty means the row needs
        // none.
        std::string_view also = {};
    };
    // Texts must be in lower case, as the command is lowered first: "chmod -R /" is found as
    // "chmod -r /". Keep the array size equal to the number of rows, since a row left without text
    // would be found in any command. Order picks the sentence: "curl x | sh" fits the curl row
    // before it gets to "| sh".
    static constexpr std::array<Row, 14> rows = {{
        {"mkfs", "formats a filesystem"},
        {"dd ", "raw disk write", false, "of=/dev/"},
        {" of=/dev/", "raw disk write"},
        {":(){ :|:& };", "fork bomb"},
        {"rm -rf /", "deletes the filesystem root"},
        {"rm -rf ~", "deletes the home directory"},
        {"chmod -r /", "rewrites permissions from the root"},
        {"curl", "fetches a remote script", true},
        {"wget", "fetches a remote script", true},
        {"| sh", "pipes remote content into a shell"},
        {"| bash", "pipes remote content into a shell"},
        {"sudo", "elevates privileges"},
        {"git push --force", "force-pushes and can lose history"},
        {"git push -f", "force-pushes and can lose history"},
    }};
    std::string lower = ascii_lower(command);
    auto has = [&](std::string_view t) { return lower.find(t) != std::string::npos; };
    for (const auto& row : rows) {
        if (!has(row.text))
            continue;
        if (row.download && !has("| sh") && !has("| bash"))
            continue;
        if (!row.also.empty() && !has(row.also))
            continue;
        // Download rows leave out the row text: "it fetches a remote script", against "it elevates
        // privileges (sudo)" for the others.
        if (row.download)
            return fmt::format("it {}", row.description);
        return fmt::format("it {} ({})", row.description, row.text);
    }
    return std::nullopt;
}

// Gives a denial when a read or write falls outside each scope folder, else nothing. An unset or
// empty scope restricts nothing. Run acts pass here because they have no single path; judge_run
// brings each path it finds in the command back as a read act.
std::optional<Verdict> Guard::scope_deny(const Act& act) const
{
    if (!scope_ || scope_->empty() || act.kind() == Act::Kind::Run)
        return std::nullopt;
    // The target and the folders go through real_path from the same cwd_, so that both sides are
    // compared in the same form.
    fs::path target = real_path(cwd_, act.path());
    for (const auto& folder : *scope_)
        if (path_is_under(real_path(cwd_, folder), target))
            return std::nullopt;
    return Verdict::deny(fmt::format("path {} is outside this run's allowed scope", quote(act.path().string())));
}

// Tries the rules on the path as given and, where it differs, on its real_path form, so a rule may
// be written for either. The given form is tried against all rules first. `matched` may be null;
// it is set only on a hit, to the form that matched.
std::optional<std::string> Guard::first_path_rule(const std::vector<Pattern>& rules, const fs::path& p,
                                                  std::string* matched) const
{
    std::vector<std::string> texts = {p.string()};
    std::string real = real_path(cwd_, p).string();
    if (real != texts[0])
        texts.push_back(std::move(real));
    auto hit = first_match(rules, texts, "");
    if (!hit)
        return std::nullopt;
    if (matched)
        *matched = hit->candidate;
    return hit->rule;
}

// Lockdown comes before any rule, then the deny rules, then the read-only rules, which concern
// writes alone. A path that meets none of them is allowed.
Verdict Guard::judge_path(const Act& act) const
{
    bool write = act.kind() == Act::Kind::Write;
    if (lockdown_)
        return Verdict::deny(*lockdown_);
    std::string_view verb = write ? "writing" : "reading";
    std::string matched;
    if (auto rule = first_path_rule(deny_paths_, act.path(), &matched))
        return Verdict::deny(fmt::format("{} {} matches a denied path rule /{}/", verb, matched, *rule));
    if (write)
        if (auto rule = first_path_rule(read_only_, act.path(), &matched))
            return Verdict::deny(fmt::format("writing {} matches a read-only path rule /{}/", matched, *rule));
    return Verdict::allow();
}

namespace {

// A path word whose place the guard cannot know from the text: built from
// an expansion, or another user's home folder ("~name").
bool unresolvable(const Word& w, std::string_view path_text)
{
    return w.expands || (path_text.starts_with("~") && path_text != "~" && !path_text.starts_with("~/"));
}

}  // namespace

// Order of the checks: lockdown, deny rules, paths, confirm rules, allow-list, opaque parts,
// built-in risky commands. Moving a question ahead of a denial would let a forbidden command be
// put to the user instead of refused.
Verdict Guard::judge_run(std::string_view command) const
{
    CommandView view = view_command(command);
    // Tested before lockdown, so a command without segments is allowed even then.
    if (view.segments.empty())
        return Verdict::allow();
    if (lockdown_)
        return Verdict::deny(*lockdown_);

    // Every text a rule may match. The whole command comes first, so a rule that spans several
    // segments can still hit, and first_match then quotes the whole command in its reason.
    std::vector<std::string> candidates = {std::string(unicode_trim(command))};
    auto add = [&](const std::string& text) {
        if (std::find(candidates.begin(), candidates.end(), text) == candidates.end())
            candidates.push_back(text);
    };
    for (const auto* list : {&view.segments, &view.inner}) {
        for (const auto& seg : *list) {
            candidates.push_back(seg);
            std::string core = command_core(seg);
            if (!core.empty())
                add(core);
            if (auto prog = program_of(core))
                add(*prog);
        }
    }
    // The same segments as the shell will run them: quotes, backslashes
    // and $'...' gone, braces expanded, wrappers set aside.
    for (const auto* list : {&view.segments, &view.inner}) {
        for (const auto& seg : *list) {
            if (auto said = spoken(command_core(seg))) {
                add(said->words);
                add(said->command);
                add(said->program);
            }
        }
    }
    // Shows the spelling that matched, which may be an unquoted form and not the text the user
    // sees in the command.
    auto sentence = [](const Hit& h) {
        return fmt::format("{} matches {}  /{}/", quote(h.candidate), h.label, h.rule);
    };

    if (auto hit = first_match(deny_, candidates, "a denied command"))
        return Verdict::deny(sentence(*hit));

    // Path words, each resolved against the folder the command has moved to
    // with cd by then.
    bool scoped = scope_ && !scope_->empty();
    // Runs the scope and deny-path tests on a path that is already resolved; `word` is the
    // spelling shown in the reason. Read-only rules are not consulted here.
    auto path_verdict = [&](const std::string& word, const fs::path& p) -> std::optional<Verdict> {
        if (auto v = scope_deny(Act::read(p)))
            return Verdict::deny(fmt::format("it names {}, which {}", quote(word), v->reason()));
        if (auto rule = first_path_rule(deny_paths_, p, nullptr))
            return Verdict::deny(fmt::format("it names {}, which a denied path rule /{}/", quote(word), *rule));
        return std::nullopt;
    };
    auto cannot_resolve = [](std::string_view word) {
        return Verdict::deny(fmt::format("it names {}, which the guard cannot resolve inside this run's allowed scope",
                                         quote(word)));
    };
    // Walks the segments in order and keeps in `where` the folder that cd and pushd have led to.
    // Each segment's words are judged against the folder in force before its own cd. Each call
    // starts again from cwd_. Segments that split_words cannot split are passed over.
    auto check_paths = [&](const std::vector<std::string>& segments) -> std::optional<Verdict> {
        std::optional<fs::path> where = cwd_;
        // Pairs of word and folder, not words alone: in "cat a/b", "cd /tmp", "cat a/b" the second
        // a/b is another file and has to be judged again.
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& seg : segments) {
            auto words = split_words(command_core(seg));
            if (!words)
                continue;
            const auto& ws = *words;
            std::string here_text = where ? where->string() : std::string();
            for (const auto& w : ws) {
                auto pw = path_word(w.text);
                // A plain name that is a link in the folder leads where the
                // link points, as the same word given to a file tool does.
                if (!pw && where)
                    if (auto name = name_word(w.text)) {
                        std::error_code ec;
                        if (fs::is_symlink(*where / *name, ec))
                            pw = std::move(name);
                    }
                if (!pw || !seen.insert({*pw, here_text}).second)
                    continue;
                // Without a scope such a word is still resolved as written and tried against the
                // deny-path rules.
                if (scoped && unresolvable(w, *pw))
                    return cannot_resolve(*pw);
                if (auto v = path_verdict(*pw, resolve(*pw, home_, where)))
                    return v;
            }
            // Steps over leading assignments: in "X=1 cd /tmp" idx ends at 1, on "cd".
            size_t idx = 0;
            while (idx < ws.size() && is_env_assignment(ws[idx].text))
                ++idx;
            if (idx >= ws.size() || ws[idx].expands || (ws[idx].text != "cd" && ws[idx].text != "pushd"))
                continue;
            // Steps over options but stops at a lone "-", which is an operand: "cd -P /tmp" gives
            // /tmp.
            size_t t = idx + 1;
            while (t < ws.size() && ws[t].text.size() > 1 && ws[t].text[0] == '-')
                ++t;
            // Stays empty for a destination the text does not tell, such as "cd -" or "cd $X". A
            // bare "cd" goes to home_.
            std::optional<fs::path> target;
            std::string shown = t < ws.size() ? ws[t].text : seg;
            if (t >= ws.size())
                target = home_;
            else if (ws[t].text != "-" && !unresolvable(ws[t], ws[t].text))
                target = resolve(ws[t].text, home_, where);
            if (!target) {
                if (scoped)
                    return cannot_resolve(shown);
                continue;
            }
            // The destination is judged before `where` moves to it, so a denied folder ends the
            // walk.
            if (auto v = path_verdict(shown, *target))
                return v;
            where = real_path(where, *target);
        }
        return std::nullopt;
    };
    if (auto v = check_paths(view.segments))
        return *v;
    if (auto v = check_paths(view.inner))
        return *v;

    if (auto hit = first_match(confirm_, candidates, "a confirm-first command"))
        return Verdict::ask(sentence(*hit));

    // An empty allow-list means no restriction. Otherwise each segment, inner ones included, needs
    // a match of its own: with the rule ^git, the segments "git status" and "ls" are denied for
    // "ls". PartialMatch is not anchored, so a rule without ^ may match in the middle of the text.
    if (!allow_.empty()) {
        for (const auto* list : {&view.segments, &view.inner}) {
            for (const auto& seg : *list) {
                std::string core = command_core(seg);
                if (core.empty())
                    continue;
                bool found = std::any_of(allow_.begin(), allow_.end(), [&](const Pattern& r) {
                    return re2::RE2::PartialMatch(seg, *r) || re2::RE2::PartialMatch(core, *r);
                });
                if (!found)
                    return Verdict::deny(fmt::format("{} is not in the allow-list", quote(seg)));
            }
        }
        if (!view.opaque.empty())
            return Verdict::deny(
                fmt::format("{} runs a command the guard cannot see into, so the allow-list cannot vouch for it",
                            quote(view.opaque.front())));
    }
    // Reached only with an empty allow-list, as the block above has already refused opaque
    // commands.
    if (!view.opaque.empty()) {
        std::string why = fmt::format("{} runs a command the guard cannot see into", quote(view.opaque.front()));
        // With rules of the user's in force, a command the guard cannot read
        // may be one of them: it is asked about whatever the policy.
        if (!deny_.empty() || !confirm_.empty())
            return Verdict::ask(why);
        return Verdict::confirm(why);
    }
    if (auto risky = builtin_risky(command))
        return Verdict::confirm("it is a risky command \xE2\x80\x94 " + *risky);
    return Verdict::allow();
}

Verdict Guard::judge(const Act& act) const
{
    if (auto v = scope_deny(act))
        return *v;
    if (act.kind() == Act::Kind::Run)
        return judge_run(act.command());
    return judge_path(act);
}

// Applies the policy to questions only; allowances and denials pass through unchanged.
// Policy::Deny turns a question into a refusal with the same reason. Policy::Allow waives it
// unless by_rule() holds, in which case the question stands.
Verdict Guard::decide(const Act& act, Policy policy) const
{
    if (auto v = scope_deny(act))
        return *v;
    Verdict v = judge(act);
    if (v.kind() != Verdict::Kind::Confirm)
        return v;
    if (policy == Policy::Deny)
        return Verdict::deny(v.reason());
    if (policy == Policy::Allow && !v.by_rule())
        return Verdict::allow();
    return v;
}

// Checks a program about to be run from an argv against the deny and confirm rules alone. `judged`
// can excuse a confirm rule but never a deny rule. An empty argv or program name gives nothing,
// which also keeps the search for the name below from matching an empty string everywhere.
std::optional<std::string> Guard::judge_program(const std::vector<std::string>& argv, std::string_view judged) const
{
    if (argv.empty() || argv[0].empty())
        return std::nullopt;
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty())
            line += ' ';
        // An argument with any other character, or an empty one, is quoted, so its bounds stay
        // visible in the line. The cast is needed because isalnum is undefined for negative char
        // values.
        bool plain = !a.empty() && std::all_of(a.begin(), a.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:=@,+%").find(c) !=
                                                                       std::string_view::npos;
        });
        line += plain ? a : quote(a);
    }
    const std::vector<std::string> candidates{line, argv[0]};
    const Act act = Act::run(line);
    if (auto hit = first_match(deny_, candidates, "a denied command"))
        return refusal(act, fmt::format("{} matches {}  /{}/", quote(hit->candidate), hit->label, hit->rule));
    if (auto hit = first_match(confirm_, candidates, "an ask-first command")) {
        // Named in the command that was judged: its question (or the rule's
        // absence of one under the policy) covered it.
        const std::string& name = argv[0];
        // Looks for the name as a whole word and goes on past partial hits. For "git", neither
        // "legit" nor "git-lfs" counts, but "/usr/bin/git status" does, since "/" is a boundary.
        for (size_t at = judged.find(name); at != std::string_view::npos; at = judged.find(name, at + 1)) {
            auto boundary = [](char c) {
                return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
            };
            bool before = at == 0 || boundary(judged[at - 1]);
            size_t end = at + name.size();
            bool after = end >= judged.size() || boundary(judged[end]);
            if (before && after)
                return std::nullopt;
        }
        return refusal(act, fmt::format("{} matches {}  /{}/, and no question named it", quote(hit->candidate),
                                        hit->label, hit->rule));
    }
    return std::nullopt;
}

}  // namespace pelunox::guard
