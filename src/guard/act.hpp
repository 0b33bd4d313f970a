#pragma once
// What the guard judges and what it answers: the act (run a command, read a
// path, write a path), the verdict (allowed, confirm first, denied) and the
// run's policy towards the guard.

#include <filesystem>
#include <string>
#include <string_view>

namespace pelunox::guard {

class Act {
public:
    enum class Kind { Run, Read, Write };

    static Act run(std::string_view command) { return Act(Kind::Run, std::string(command), {}); }
    static Act read(std::filesystem::path path) { return Act(Kind::Read, {}, std::move(path)); }
    static Act write(std::filesystem::path path) { return Act(Kind::Write, {}, std::move(path)); }

    Kind kind() const { return kind_; }
    const std::string& command() const { return command_; }
    const std::filesystem::path& path() const { return path_; }

    // "running "cmd"", "reading "path"" or "writing "path"" (the command
    // trimmed; both quoted).
    std::string describe() const;

private:
    Act(Kind k, std::string command, std::filesystem::path path)
        : kind_(k), command_(std::move(command)), path_(std::move(path))
    {
    }
    Kind kind_;
    std::string command_;
    std::filesystem::path path_;
};

class Verdict {
public:
    enum class Kind { Allow, Confirm, Deny };

    static Verdict allow() { return Verdict(Kind::Allow, {}); }
    static Verdict confirm(std::string reason) { return Verdict(Kind::Confirm, std::move(reason)); }
    // A confirm-first verdict that the user's own rules call for (an "ask
    // first" rule matched, or a command the guard cannot see into while
    // deny or ask rules exist): it is asked about under every policy.
    static Verdict ask(std::string reason)
    {
        Verdict v(Kind::Confirm, std::move(reason));
        v.by_rule_ = true;
        return v;
    }
    static Verdict deny(std::string reason) { return Verdict(Kind::Deny, std::move(reason)); }

    Kind kind() const { return kind_; }
    bool allowed() const { return kind_ == Kind::Allow; }
    // Empty for Allow.
    const std::string& reason() const { return reason_; }
    // Set for the confirm-first verdicts of ask().
    bool by_rule() const { return by_rule_; }

    bool operator==(const Verdict&) const = default;

private:
    Verdict(Kind k, std::string reason) : kind_(k), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
    bool by_rule_ = false;
};

// The opening of every refusal: "⛔ the guard refused".
inline constexpr std::string_view kRefusal = "\xE2\x9B\x94 the guard refused";

// "⛔ the guard refused {act} — {reason}".
std::string refusal(const Act& act, std::string_view reason);

// The run's stance towards the guard.
class Policy {
public:
    enum Value {
        Allow,    // the confirm-first questions that no rule of the user's names are skipped
        Confirm,  // the guard judges; confirm-first asks the user
        Deny,     // the guard judges; confirm-first counts as a denial
    };
    constexpr Policy(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Trimmed, ASCII case ignored: "allow" gives Allow; "deny" and "block"
    // Deny; "ask", "confirm", and any other or empty word Confirm.
    static Policy parse(std::string_view word);

private:
    Value v_;
};

}  // namespace pelunox::guard
