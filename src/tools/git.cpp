// The git tool's local operations: each call judged by the turn's guard gate
// here, its repository work done by the agent git engine in a helper command
// of its own (pelunox-git), inside the model's confinement, so that every
// repository file the engine opens by name is looked up in the model's own
// view of the files; plus the one-entry dispatcher.

#include <fcntl.h>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/helper_run.hpp"
#include "services/turn_services.hpp"
#include "tools/held.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

namespace stdfs = std::filesystem;

// Quoted in both error messages of Tools::git, while the choice itself is made by the chain of
// comparisons there: a new operation has to be added in both places.
constexpr std::string_view kGitOps = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";
// A repository operation that never ends would hold its worker for good.
constexpr std::chrono::seconds kEngineTimeLimit{600};

std::string trimmed(std::string_view text) { return std::string(unicode_trim(text)); }

// Blank text becomes nullopt and anything else is trimmed: "  main " gives "main", "   " gives
// nothing. Together with optional_json this sends the engine a null instead of an empty string.
std::optional<std::string> optional_text(std::string_view text)
{
    std::string t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    return t;
}

// Arguments that are no object, a missing key and a value of another type all give "": {"path": 5}
// reads the same as no path at all.
std::string text_arg(const Json& args, const char* key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool flag_arg(const Json& args, const char* key)
{
    if (!args.is_object())
        return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Keeps the strings of the "paths" array in their order and drops other elements. A lone string in
// place of the array gives an empty list, as a missing key does.
std::vector<std::string> paths_arg(const Json& args)
{
    std::vector<std::string> out;
    if (!args.is_object())
        return out;
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array())
        return out;
    for (const auto& p : *it)
        if (p.is_string())
            out.push_back(p.get<std::string>());
    return out;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

// The folder a repository operation works in (rule T below): the working directory for a blank
// path, else an existing folder. On failure the path is empty and the second part holds the reason
// without the "Error: " prefix, which the callers add, so they must look at it before using the
// folder.
std::pair<std::filesystem::path, std::optional<std::string>> Tools::git_target_dir(const std::string& path) const
{
    if (unicode_blank(path)) {
        if (!ctx.working_dir)
            return {{}, std::string("no working directory \u2014 pass a `path`")};
        return {*ctx.working_dir, std::nullopt};
    }
    stdfs::path resolved = resolve_path(path);
    std::error_code ec;
    auto st = stdfs::status(resolved, ec);
    // Any failure to read the status ends here, so a path that exists but cannot be reached is
    // reported as missing too. The status follows links: a link to a folder passes as a folder
    // below.
    if (ec || !stdfs::exists(st))
        return {{}, "path does not exist: " + resolved.string()};
    if (stdfs::is_directory(st))
        return {resolved, std::nullopt};
    // A file stands for the folder that holds it: /w/src/a.cpp gives /w/src.
    return {resolved.has_parent_path() ? resolved.parent_path() : resolved, std::nullopt};
}

// Every local operation ends here, after its caller has passed the gate for the folder. `write`
// must agree with the gate the caller chose, since the opened folder is judged by it again. The
// request is taken by value because the folder is added to it, and failures come back as text,
// like answers.
std::string Tools::git_engine(Json request, const std::filesystem::path& folder, bool write) const
{
    // Looked at before anything is opened, so a stopped session starts no further helper.
    if (interrupted())
        return "Error: run aborted \u2014 the user stopped the session.";
    // The folder judged by what it is once opened, beside the guard's
    // judgement of its name: a folder that is a protected one, or a link to
    // one when it was opened, is refused here whatever the confinement
    // holds. A folder that cannot be opened is the engine's to answer for.
    if (!folder.empty())
        if (auto held = open_judged(folder, O_PATH, write); !held && !held.error().refused.empty())
            return held.error().refused;
    request["folder"] = folder.string();
    git_internal::HelperRun run;
    // The helper starts where the model's commands start.
    run.cwd = ctx.working_dir;
    run.session = session_id;
    auto flag = interrupt;
    // The callback holds its own copy of the flag pointer and does not reach through `this`.
    // Without a flag it reports that nothing was cancelled.
    run.cancelled = [flag] { return flag && flag->load(); };
    if (state)
        run.trees = state->child_trees;
    run.timeout = kEngineTimeLimit;
    auto answer = git_internal::run_in_helper(request, run);
    if (!answer) {
        // A stop can itself make the helper fail, so the flag is read again to report the stop and
        // not a git error. An answer that did arrive is returned even if the stop came meanwhile.
        if (interrupted())
            return "Error: run aborted \u2014 the user stopped the session.";
        return "Error: git could not run: " + answer.error().message();
    }
    return *answer;
}

namespace {

// Rule P: a non-blank path resolved as it stands; a blank one by rule T.
std::pair<stdfs::path, std::optional<std::string>> path_or_target(const Tools& t, const std::string& path)
{
    if (unicode_blank(path))
        return t.git_target_dir(path);
    return {t.resolve_path(path), std::nullopt};
}

}  // namespace

std::string Tools::git_status(const std::string& path) const
{
    stdfs::path folder = resolve_path(path);
    if (!folder.empty())
        if (auto refused = gate_read(folder))
            return *refused;
    // Hiding comes last, over whatever the engine returned, its error texts included; with no
    // guard the text passes unchanged.
    return hide_secrets(git_engine({{"op", "status"}}, folder, false));
}

std::string Tools::git_diff(const std::string& path, const std::string& commit) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_read(folder))
        return *refused;
    // A blank commit means HEAD; " HEAD~1 " is sent as "HEAD~1".
    std::string base = unicode_blank(commit) ? std::string("HEAD") : trimmed(commit);
    return hide_secrets(git_engine({{"op", "diff"}, {"commit", base}}, folder, false));
}

std::string Tools::git_log(const std::string& path) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_read(folder))
        return *refused;
    return git_engine({{"op", "log"}}, folder, false);
}

// The name decides what kind of act this is: "feature" needs the write gate, a blank name only the
// read gate.
std::string Tools::git_branch(const std::string& path, const std::string& name, const std::string& base) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    auto wanted = optional_text(name);
    auto refused = wanted ? gate_write(folder) : gate_read(folder);
    if (refused)
        return *refused;
    // The write flag comes from the same `wanted` as the gate above, so the two judgements cannot
    // differ. A blank name or base arrives as null.
    return git_engine({{"op", "branch"}, {"name", optional_json(wanted)}, {"base", optional_json(optional_text(base))}},
                      folder, wanted.has_value());
}

// Judged as a write whether or not a branch is to be created. The branch is passed on as given,
// while the base is trimmed and becomes null when blank.
std::string Tools::git_checkout(const std::string& path, const std::string& branch, bool create,
                                const std::string& base) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    return git_engine(
        {{"op", "checkout"}, {"branch", branch}, {"create", create}, {"base", optional_json(optional_text(base))}},
        folder, true);
}

std::string Tools::git_stash(const std::string& path, const std::string& op, const std::string& message) const
{
    auto [folder, failed] = path_or_target(*this, path);
    if (failed)
        return "Error: " + *failed;
    std::string word = unicode_blank(op) ? std::string("push") : trimmed(op);
    // Only "list", in any case, is judged as a read; every other word, even one the engine may not
    // know, must pass the write gate. " LIST " is sent on as "LIST", trimmed but not lower-cased.
    const bool listing = ascii_lower(word) == "list";
    auto refused = listing ? gate_read(folder) : gate_write(folder);
    if (refused)
        return *refused;
    return git_engine({{"op", "stash"}, {"word", word}, {"message", optional_json(optional_text(message))}}, folder,
                      !listing);
}

std::string Tools::git_commit(const std::string& message, const std::string& path,
                              const std::vector<std::string>& paths) const
{
    // The message is checked before the path, so an empty one is reported without looking at the
    // folder or asking the guard.
    std::string text = trimmed(message);
    if (text.empty())
        return "Error: commit message is empty \u2014 describe what changed.";
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    // Each path as the model gave it and as this turn resolves it; the
    // engine takes its part under the repository's root.
    Json listed = Json::array();
    // Blank entries are left out; if all are blank, the engine gets the same empty array as when
    // no paths were given.
    for (const auto& p : paths) {
        std::string piece = trimmed(p);
        if (!piece.empty())
            listed.push_back({{"given", piece}, {"full", resolve_path(piece).string()}});
    }
    return git_engine({{"op", "commit"}, {"message", text}, {"paths", std::move(listed)}}, folder, true);
}

std::string Tools::git_restore(const std::string& commit, const std::string& path) const
{
    std::string wanted = trimmed(commit);
    if (wanted.empty())
        return "Error: pass a commit id (see git_log).";
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    return git_engine({{"op", "restore"}, {"commit", wanted}}, folder, true);
}

// The folder must exist already, as git_target_dir refuses a missing path; the path of a file
// selects the folder around it.
std::string Tools::git_init(const std::string& path) const
{
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    if (auto refused = gate_write(folder))
        return *refused;
    return git_engine({{"op", "init"}}, folder, true);
}

// Matches the name trimmed and in lower case, so " Status " runs git_status. Absent arguments
// reach the operations as "" or false, and each operation decides what that means.
std::string Tools::git(const std::string& operation, const Json& a) const
{
    std::string op = ascii_lower(unicode_trim(operation));
    if (op.empty())
        return fmt::format("Error: git requires 'operation' \u2014 one of {}", kGitOps);
    if (op == "init")
        return git_init(text_arg(a, "path"));
    if (op == "status")
        return git_status(text_arg(a, "path"));
    if (op == "diff")
        return git_diff(text_arg(a, "path"), text_arg(a, "commit"));
    if (op == "commit")
        return git_commit(text_arg(a, "message"), text_arg(a, "path"), paths_arg(a));
    if (op == "log")
        return git_log(text_arg(a, "path"));
    if (op == "branch")
        return git_branch(text_arg(a, "path"), text_arg(a, "name"), text_arg(a, "base"));
    if (op == "checkout")
        return git_checkout(text_arg(a, "path"), text_arg(a, "branch"), flag_arg(a, "create"), text_arg(a, "base"));
    if (op == "stash") {
        // The stash's own word sits under the key "op" of the arguments, apart from `operation`. A
        // word of spaces only is not empty here; git_stash turns it into "push".
        std::string word = text_arg(a, "op");
        return git_stash(text_arg(a, "path"), word.empty() ? "push" : word, text_arg(a, "message"));
    }
    if (op == "restore")
        return git_restore(text_arg(a, "commit"), text_arg(a, "path"));
    // This and the three operations after it run git's command line through the shell tool instead
    // of git_engine.
    if (op == "push")
        return git_push(text_arg(a, "path"), text_arg(a, "remote"), text_arg(a, "branch"), flag_arg(a, "set_upstream"));
    if (op == "pull")
        return git_pull(text_arg(a, "path"), text_arg(a, "remote"), text_arg(a, "branch"));
    if (op == "fetch")
        return git_fetch(text_arg(a, "path"), text_arg(a, "remote"));
    if (op == "clone")
        return git_clone(text_arg(a, "url"), text_arg(a, "path"));
    return fmt::format("Error: unknown git operation '{}' \u2014 use {}", op, kGitOps);
}

}  // namespace pelunox::tools
