#pragma once
// The guard: the policy that the agent's actions pass before they happen.
// It is compiled from the policy file "guard.json" (PELUNOX_GUARD names
// another file) into command rules (deny, confirm first, allow-list), path
// rules (deny, read only) and secret rules, and judges shell commands, file
// reads and file writes against them. It also hides secrets from the model
// behind placeholders, puts them back where the model wrote placeholders it
// was shown, and masks them for display.
//
// The guard fails closed: a policy file that cannot be read, or holds a
// pattern that does not compile, is reported and the last good rules stay
// in force (with none known, every act is refused until the file is
// fixed); the user's deny and "ask first" rules hold under every policy;
// commands are judged by the words the shell will run, together with the
// commands they run inside themselves, and one whose program the text does
// not settle is asked about while the user has rules; paths are checked
// where they really lead.
//
// A guard is immutable and shared by copies; copies made from one loaded
// guard share its placeholder vault, the one mutable part, behind a mutex.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/error.hpp"
#include "guard/act.hpp"

namespace pelunox::guard {

namespace fs = std::filesystem;

// A compiled rule; its source text is `pattern()`.
using Pattern = std::shared_ptr<const re2::RE2>;

enum class SecretScope {
    Ai,        // hidden from the model
    Terminal,  // masked for display
    Both,
};

struct SecretRule {
    std::string name;  // after tidy_name: the stem of its placeholders
    std::optional<std::string> literal;
    Pattern pattern;  // set exactly when `literal` is not
    SecretScope scope = SecretScope::Ai;
};

// One vault entry: a secret and the placeholder that stands for it.
struct Held {
    std::string value;
    std::string name;
    std::string placeholder;  // "«name-N»"
    // The sessions whose model was shown the placeholder.
    std::set<std::string, std::less<>> shown_in;
};

// The masking text "«redacted»".
inline constexpr std::string_view kRedacted = "\xC2\xABredacted\xC2\xBB";
// Secrets longer than this are never stored.
inline constexpr size_t kMaxSecretBytes = 8192;
// The vault's capacity.
inline constexpr size_t kMaxHeld = 512;

// The user's home folder and the process's current directory, each when the
// platform reports it.
struct Here {
    std::optional<fs::path> home;
    std::optional<fs::path> cwd;
};
Here here();

class Guard {
public:
    // No rules, no scope, a new empty vault.
    Guard();

    // Reads the policy file (PELUNOX_GUARD when set, even empty; else
    // "guard.json" in the data directory) and compiles it; see load_from.
    static Guard load();
    // Compiles `file` with home and cwd from here(). A missing file gives a
    // guard without rules. A file that cannot be read, is not valid JSON or
    // holds a pattern that does not compile is reported (log and backend
    // error record) and the last good policy stays in force: the copy that
    // the last successful load kept in `state_dir`
    // ("guard.last-good.json"), or, when there is none, a guard that refuses
    // every command, read and write until the file is fixed. Rules skipped for
    // other reasons (no usable pattern, a section that is not a list) are
    // reported too.
    static Guard load_from(const fs::path& file, const fs::path& state_dir);

    // Compiles the text of a policy file. Fails on text that is not a JSON
    // object and on a pattern that does not compile; `notes` receives one
    // line per element left out for another reason.
    static Result<Guard> compile_from_json(std::string_view text, const Here& here,
                                           std::vector<std::string>* notes = nullptr);

    // A copy whose scope is the given folders (nothing removes the limit).
    Guard scoped(std::optional<std::vector<fs::path>> folders) const;
    // A copy that resolves relative paths against the run's working folder.
    Guard with_cwd(fs::path dir) const;
    // A copy that keeps its placeholders in `other`'s vault: a policy loaded
    // again goes on explaining the placeholders the old one handed out.
    Guard sharing_vault_of(const Guard& other) const;
    // A copy with more confirm-first command patterns; one that does not
    // compile is reported and left out.
    Guard with_confirms(const std::vector<std::string>& patterns) const;

    // ---- judgement ----
    Verdict judge(const Act& act) const;
    // judge under the run's policy, which decides only what no rule of the
    // user's names: Allow lets the other confirm-first acts through, Deny
    // turns every confirm-first verdict into a denial. Denials, the user's
    // "ask first" rules and the scope limit hold under every policy.
    Verdict decide(const Act& act, Policy policy) const;
    // A denial when the act's path lies outside a non-empty scope.
    std::optional<Verdict> scope_deny(const Act& act) const;
    // The refusal of a program about to be run inside a command already
    // judged (argv[0] its file name, then its arguments): when it matches a
    // denied command, or an "ask first" rule while `judged` (the command the
    // user was asked about, or that ran unasked) does not name it. Nothing
    // when it may run.
    std::optional<std::string> judge_program(const std::vector<std::string>& argv, std::string_view judged) const;

    // ---- secrets ----
    // Replaces the secrets of the Ai and Both rules by placeholders and
    // records that `session`'s model was shown them.
    std::string hide(std::string_view text, std::string_view session) const;
    // Replaces the secrets of the Terminal and Both rules by «redacted».
    std::string mask(std::string_view text) const;
    // Replaces the secrets of every rule by «redacted»: for text that leaves
    // the machine (a problem report).
    std::string mask_all(std::string_view text) const;
    // Puts back the values of the placeholders shown to `session`. Fails on a
    // placeholder that the vault cannot explain for this session.
    Result<std::string> restore(std::string_view text, std::string_view session) const;
    // The command to run: restored, and judged again when restoring changed
    // it (anything but Allow refuses it without quoting the values).
    Result<std::string> ready_command(std::string_view command, std::string_view session) const;

    // ---- what the guard holds ----
    const std::vector<Pattern>& deny() const { return deny_; }
    const std::vector<Pattern>& confirm() const { return confirm_; }
    const std::vector<Pattern>& allow() const { return allow_; }
    const std::vector<Pattern>& deny_paths() const { return deny_paths_; }
    const std::vector<Pattern>& read_only() const { return read_only_; }
    const std::vector<SecretRule>& secrets() const { return secrets_; }
    const std::optional<fs::path>& home() const { return home_; }
    const std::optional<fs::path>& cwd() const { return cwd_; }
    const std::optional<std::vector<fs::path>>& scope() const { return scope_; }
    // Set when the policy file could not be loaded and no good copy was
    // known: the reason every act is refused.
    const std::optional<std::string>& lockdown() const { return lockdown_; }
    // A copy of the vault's entries, in the order they were made.
    std::vector<Held> held() const;
    // Whether two guards share one vault.
    bool shares_vault_with(const Guard& other) const { return held_ == other.held_; }

private:
    struct Vault {
        std::mutex mu;
        std::vector<Held> entries;
        bool broken = false;  // an operation failed while holding the lock
    };

    Verdict judge_run(std::string_view command) const;
    Verdict judge_path(const Act& act) const;
    std::optional<std::string> first_path_rule(const std::vector<Pattern>& rules, const fs::path& p,
                                               std::string* matched) const;
    std::string placeholder_for(std::string_view value, const std::string& name, std::string_view session) const;
    std::string masked(std::string_view text, bool every_scope) const;

    std::vector<Pattern> deny_;
    std::vector<Pattern> confirm_;
    std::vector<Pattern> allow_;
    std::vector<Pattern> deny_paths_;
    std::vector<Pattern> read_only_;
    std::vector<SecretRule> secrets_;
    std::optional<fs::path> home_;
    std::optional<fs::path> cwd_;
    std::optional<std::vector<fs::path>> scope_;
    std::optional<std::string> lockdown_;
    std::shared_ptr<Vault> held_;
};

// Whether one agent may hand work to another: the top-level boolean
// "allow_agent_to_agent" of the policy file, read afresh at every call;
// false when the file cannot be read or holds no such boolean.
bool allow_agent_to_agent();
bool allow_agent_to_agent_in(const fs::path& file);

// Whether the model's web tools, browser and the workflows' page fetch may
// reach loopback and private addresses: the top-level boolean
// "allow_private_network" of the policy file; true when the file cannot be
// read or holds no such boolean. (The manager's own API and the metadata
// addresses stay out of reach either way.)
bool allow_private_network();
bool allow_private_network_in(const fs::path& file);

// The names of the manager's environment the user lets through to the
// model's processes besides the fixed set (platform::model_environment_
// passes): the top-level list "model_environment" of the policy file, read
// afresh at every call; the names that model_environment_problem refuses
// are left out, and so is everything when the file cannot be read.
std::vector<std::string> model_environment();
std::vector<std::string> model_environment_in(const fs::path& file);

// Why `name` cannot be let through to the model's processes, or nothing:
// a name is letters, digits and "_", not starting with a digit; the
// manager's own variables (PELUNOX_...), the loader's (LD_...) and the
// desktop session's (its bus, its display) never pass, as they would hand
// the model the manager's credential, change what the programs a command
// rule judges run, or name the doors of the user's desktop.
std::optional<std::string> model_environment_problem(std::string_view name);

// The policy file's path: PELUNOX_GUARD when set, else "guard.json" in the
// data directory.
fs::path policy_path();

// A rule name as placeholders use it: trimmed, ASCII lower case, every
// character but a-z 0-9 _ turned into "-", "-" stripped at both ends;
// "secret" when nothing is left.
std::string tidy_name(std::string_view name);

// The first candidate in which a rule is found (candidates in order, and
// for each the rules in order): the candidate, the rule's source text and
// the label. The rules are the user's own patterns, so they run on RE2:
// every match is decided in time linear in the candidate.
struct Hit {
    std::string candidate;
    std::string rule;
    std::string label;
};
std::optional<Hit> first_match(const std::vector<Pattern>& rules, const std::vector<std::string>& candidates,
                               std::string_view label);

// The built-in list of risky commands: "it " and the description of the
// first row whose text the lower-cased command contains.
std::optional<std::string> builtin_risky(std::string_view command);

}  // namespace pelunox::guard
