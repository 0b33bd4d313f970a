// The guard's command reader and its judgement of shell command lines under
// a policy with command, path and secret rules. Hiding the secrets of a
// command and restoring them gives the command back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "guard/act.hpp"
#include "guard/guard.hpp"
#include "guard/shell_words.hpp"

namespace guard = pelunox::guard;
namespace fuzz = pelunox::fuzz;

namespace {

const guard::Guard& policy()
{
    static const guard::Guard g = [] {
        auto compiled = guard::Guard::compile_from_json(R"({
  "commands": [
    {"pattern": "^rm -rf /"},
    {"pattern": "^git push", "rule": "confirm"},
    {"pattern": "^(ls|cat|git status)\\b", "rule": "allow"},
    {"pattern": "curl .*\\| *(ba)?sh"}
  ],
  "paths": [
    {"pattern": "\\.ssh"},
    {"pattern": "^/etc/", "rule": "read-only"}
  ],
  "secrets": [
    {"pattern": "sk-[A-Za-z0-9]{8,}", "name": "API Key"},
    {"pattern": "hunter2", "literal": true, "scope": "both"}
  ]
})",
                                                        guard::Here{"/home/fuzz", "/home/fuzz/work"});
        fuzz::check(compiled.has_value(), "the fuzz policy compiles");
        return std::move(*compiled);
    }();
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view command(reinterpret_cast<const char*>(data), size);
    auto segments = guard::segments_of(command);
    for (const auto& segment : segments) {
        (void)guard::split_words(segment);
        (void)guard::program_of(segment);
        (void)guard::spoken(segment);
        (void)guard::command_core(segment);
    }
    (void)guard::named_paths(segments);
    (void)guard::command_paths(command);
    (void)guard::view_command(command);

    const guard::Guard& g = policy();
    (void)g.judge(guard::Act::run(command));
    (void)g.decide(guard::Act::run(command), guard::Policy::Confirm);
    (void)g.mask(command);
    std::string hidden = g.hide(command, "session-1");
    auto restored = g.restore(hidden, "session-1");
    // A command that writes placeholder brackets itself may name a vault
    // entry, and once the vault is full a secret is hidden for good as
    // «redacted»; every other command must come back unchanged.
    if (command.find("\xC2\xAB") == std::string_view::npos && hidden.find(guard::kRedacted) == std::string::npos)
        fuzz::check(restored && *restored == command, "restoring hidden secrets gives the command back");
    (void)g.ready_command(hidden, "session-1");
    return 0;
}
