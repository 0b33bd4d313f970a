// The guard gate every file, shell and diagnostics action passes, and the
// guard_check and guard_mask tools.

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "guard/guard.hpp"
#include "guard/paths.hpp"
#include "guard/shell_words.hpp"
#include "guard/text.hpp"
#include "platform/confine.hpp"
#include "tools/manager_folders.hpp"
#include "tools/tools.hpp"
#include "tools/unconfined.hpp"

namespace pelunox::tools {

namespace {

bool has_rules(const guard::Guard& g)
{
    return !g.deny().empty() || !g.confirm().empty() || !g.allow().empty() || !g.deny_paths().empty() ||
           !g.read_only().empty() || !g.secrets().empty();
}

// The places every command and file act may use without being outside the
// workspace: the null device and the standard streams, and the system's
// temporary folder.
bool everyones_place(const std::filesystem::path& path)
{
    const std::filesystem::path p = guard::normalize_join(std::nullopt, path);
    for (std::string_view device : {"/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/tty"})
        if (p == device)
            return true;
    if (path_is_strictly_under("/dev/fd", p))
        return true;
    std::error_code ec;
    static const std::filesystem::path temp = guard::real_path(std::nullopt, std::filesystem::temp_directory_path(ec));
    const std::filesystem::path real = guard::real_path(std::nullopt, p);
    for (const std::filesystem::path& t : {temp, std::filesystem::path("/tmp")})
        if (!t.empty() && path_is_under(t, real))
            return true;
    return false;
}

bool outside_workspace(const std::filesystem::path& path, const std::filesystem::path& wd)
{
    return !guard::path_within(path, wd, wd) && !everyones_place(path);
}

// The first word of the command that lies outside the workspace, each judged
// from the folder the shell is in when it reaches it: a `cd` (or `pushd`)
// moves that folder for the rest of the line (the guard cannot tell where
// a `cd` to an expansion or to "-" leads: a relative word after one counts
// as outside). The reason, or nothing.
std::optional<std::string> word_outside(std::string_view command, const std::optional<std::filesystem::path>& home,
                                        const std::filesystem::path& wd)
{
    auto outside = [&](const std::string& token, const std::optional<std::filesystem::path>& here,
                       bool moved) -> std::optional<std::string> {
        const bool relative = !token.starts_with("/") && !token.starts_with("~");
        if (!here && relative)
            return fmt::format("it touches {} after a cd the guard cannot follow", guard::quote(token));
        auto p = guard::resolve_cmd_token(token, home, here ? here : std::optional<std::filesystem::path>(wd));
        if (!outside_workspace(p, wd))
            return std::nullopt;
        if (moved && relative)
            return fmt::format("it touches {} in {}, outside this workspace ({})", guard::quote(token), here->string(),
                               wd.string());
        return fmt::format("it touches {} outside this workspace ({})", guard::quote(token), wd.string());
    };
    // The words of the commands inside it (substitutions, sh -c bodies) from
    // the workspace, as before any cd.
    auto tokens = guard::command_paths(command);
    for (auto& name : guard::command_names(command))
        tokens.push_back(std::move(name));
    for (const auto& token : tokens)
        if (auto why = outside(token, wd, false))
            return why;
    // Each segment's own words from where the shell is then.
    std::optional<std::filesystem::path> here = wd;
    bool moved = false;
    for (const auto& segment : guard::segments_of(command)) {
        const std::string core = guard::command_core(segment);
        std::vector<std::string> words;
        for (auto& w : guard::named_paths({core}))
            words.push_back(std::move(w));
        for (auto& name : guard::command_names(core))
            words.push_back(std::move(name));
        auto split = guard::split_words(core);
        // The program's own name is looked up on PATH, not in the folder.
        size_t first = 0;
        while (split && first < split->size() && guard::is_env_assignment((*split)[first].text))
            ++first;
        const std::string program = split && first < split->size() ? (*split)[first].text : std::string();
        if (moved)
            for (const auto& token : words)
                if (token != program || token.find('/') != std::string::npos)
                    if (auto why = outside(token, here, true))
                        return why;
        if (!split)
            continue;
        size_t at = 0;
        while (at < split->size() && guard::is_env_assignment((*split)[at].text))
            ++at;
        if (at >= split->size() || ((*split)[at].text != "cd" && (*split)[at].text != "pushd"))
            continue;
        ++at;
        while (at < split->size() && (*split)[at].text.starts_with("-") && (*split)[at].text != "-")
            ++at;
        moved = true;
        if (at >= split->size()) {
            here = home;  // "cd" alone: the home folder
        } else {
            const guard::Word& target = (*split)[at];
            if (target.expands || target.glob || target.text == "-" || !here)
                here.reset();
            else
                here = guard::normalize_join(std::nullopt, guard::resolve_cmd_token(target.text, home, here));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Tools::guard_confirm(const guard::Act& act, const std::string& reason) const
{
    std::string desc = act.describe();
    if (!questions)
        return fmt::format("{} {} \u2014 no user to ask", guard::kRefusal, desc);
    auto answers = (*questions)(fmt::format("{} \u2014 {}", desc, reason), {"Allow", "Deny"}, "guard");
    if (answers && std::find(answers->begin(), answers->end(), "Allow") != answers->end())
        return std::nullopt;
    return fmt::format("{} {} \u2014 not approved", guard::kRefusal, desc);
}

std::optional<std::string> Tools::guard_gate(const guard::Act& act) const
{
    // The manager's own folders, under every policy and with no guard too:
    // these tools run inside the manager, with every right it has.
    if (act.kind() != guard::Act::Kind::Run)
        if (auto why = ManagerFolders::of(data_root(), ctx.working_dir)
                           .reason(act.path(), act.kind() == guard::Act::Kind::Write))
            return guard::refusal(act, *why);
    bool approved = false;
    if (act.kind() == guard::Act::Kind::Run)
        if (auto objection = unconfined_objection(act.command())) {
            if (guard_policy == guard::Policy::Deny)
                return guard::refusal(act, *objection);
            if (auto refused = guard_confirm(act, *objection))
                return refused;
            approved = true;
        }
    if (!guard)
        return std::nullopt;
    const guard::Guard& g = *guard;
    bool scoped = g.scope() && !g.scope()->empty();
    if (guard_policy != guard::Policy::Allow && !scoped && ctx.working_dir && !ctx.working_dir->empty()) {
        const auto& wd = *ctx.working_dir;
        std::optional<std::string> objection;
        if (act.kind() == guard::Act::Kind::Run) {
            if (!has_rules(g))
                if (auto risky = guard::builtin_risky(act.command()))
                    objection = "it is a risky command \u2014 " + *risky;
            // The words that name paths, and the plain names, which are
            // files of the workspace unless a link there leads out of it:
            // each checked where it really leads, as a file act's path is.
            if (!objection)
                objection = word_outside(act.command(), g.home(), wd);
        } else if (outside_workspace(act.path(), wd)) {
            objection = fmt::format("{} is outside this workspace ({})", act.describe(), wd.string());
        }
        if (objection) {
            if (guard_policy == guard::Policy::Deny)
                return guard::refusal(act, *objection);
            if (auto refused = guard_confirm(act, *objection))
                return refused;
            approved = true;
        }
    }
    guard::Verdict verdict = guard::Verdict::allow();
    if (auto denied = g.scope_deny(act))
        verdict = *denied;
    else
        verdict = g.decide(act, guard_policy);
    switch (verdict.kind()) {
    case guard::Verdict::Kind::Allow:
        return std::nullopt;
    case guard::Verdict::Kind::Confirm:
        // The user has just allowed this very act; ask once only.
        if (approved)
            return std::nullopt;
        if (act.kind() == guard::Act::Kind::Run &&
            verdict.reason().find("cannot see into") != std::string::npos) {
            // What the rules cannot read here is judged again where each of
            // its programs is run, when the confinement holds that part.
            auto confined = platform::confine::status();
            if (confined.exec)
                return guard_confirm(act, verdict.reason() +
                                              ": its rules cannot be checked before it runs, and a denied program "
                                              "it starts will still be stopped");
            return guard_confirm(act, verdict.reason() + ": its rules cannot be checked before it runs, and nothing "
                                                         "here stops a denied program it starts");
        }
        return guard_confirm(act, verdict.reason());
    case guard::Verdict::Kind::Deny:
        break;
    }
    return guard::refusal(act, verdict.reason());
}

std::string Tools::guard_check(const std::string& action, const std::string& target) const
{
    if (!guard)
        return "verdict: allow\nreason: (no guard configured \u2014 everything is allowed)";
    std::string a = guard::ascii_lower(unicode_trim(action));
    guard::Act act = a == "read"    ? guard::Act::read(resolve_path(target))
                     : a == "write" ? guard::Act::write(resolve_path(target))
                                    : guard::Act::run(target);
    guard::Verdict verdict = guard::Verdict::allow();
    if (auto denied = guard->scope_deny(act))
        verdict = *denied;
    else
        verdict = guard->decide(act, guard_policy);
    const char* word = verdict.kind() == guard::Verdict::Kind::Allow     ? "allow"
                       : verdict.kind() == guard::Verdict::Kind::Confirm ? "confirm"
                                                                         : "deny";
    if (verdict.reason().empty())
        return fmt::format("verdict: {}", word);
    return fmt::format("verdict: {}\nreason: {}", word, verdict.reason());
}

std::string Tools::guard_mask(const std::string& text) const { return guard ? guard->mask(text) : text; }

std::optional<std::string> Tools::gate_read(const std::filesystem::path& path) const
{
    return guard_gate(guard::Act::read(path));
}
std::optional<std::string> Tools::gate_write(const std::filesystem::path& path) const
{
    return guard_gate(guard::Act::write(path));
}
std::optional<std::string> Tools::gate_run(std::string_view command) const
{
    return guard_gate(guard::Act::run(command));
}

boost::asio::awaitable<std::optional<std::string>> Tools::gate_async(guard::Act act) const
{
    // A copy of the tools: the judgement runs to its end even when the
    // caller is abandoned meanwhile.
    std::function<std::optional<std::string>()> body = [self = *this, act = std::move(act)] {
        return self.guard_gate(act);
    };
    std::optional<std::string> refused = co_await run_blocking(std::move(body));
    co_return refused;
}

std::string Tools::hide_secrets(std::string text) const
{
    return guard ? guard->hide(text, session_id) : text;
}

std::optional<std::string> Tools::restore_secrets(std::string& text) const
{
    if (!guard)
        return std::nullopt;
    auto r = guard->restore(text, session_id);
    if (!r)
        return r.error().message();
    text = std::move(*r);
    return std::nullopt;
}

std::optional<std::string> Tools::secret_in_text(std::string_view text) const
{
    if (!guard)
        return std::nullopt;
    for (const auto& rule : guard->secrets()) {
        if (rule.scope == guard::SecretScope::Terminal)
            continue;
        const bool found = rule.literal ? !rule.literal->empty() && text.find(*rule.literal) != std::string_view::npos
                                        : rule.pattern && re2::RE2::PartialMatch(text, *rule.pattern);
        if (found)
            return rule.name;
    }
    return std::nullopt;
}

std::optional<std::string> Tools::secret_in_file(const std::filesystem::path& path) const
{
    if (!guard || guard->secrets().empty())
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // In pieces, each with the end of the one before: no secret is longer
    // than the guard keeps, so none falls between two pieces.
    constexpr size_t piece = size_t(1) << 20;
    std::string window;
    std::vector<char> buffer(piece);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0)
            break;
        window.append(buffer.data(), got);
        if (auto rule = secret_in_text(window))
            return rule;
        if (window.size() > guard::kMaxSecretBytes)
            window.erase(0, window.size() - guard::kMaxSecretBytes);
    }
    return std::nullopt;
}

std::pair<std::string, bool> Tools::ready_command(std::string command) const
{
    if (!guard)
        return {std::move(command), false};
    auto r = guard->ready_command(command, session_id);
    if (!r)
        return {r.error().message(), true};
    return {std::move(*r), false};
}

}  // namespace pelunox::tools
