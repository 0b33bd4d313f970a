// Loading the policy file, keeping its last good form, and its top-level
// settings (the agent-to-agent and private network switches, the names of
// the environment the model's processes get).

#include <stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "guard/guard.hpp"
#include "guard/report.hpp"
#include "models/data_dir.hpp"
#include "platform/backend_error.hpp"
#include "stores/files.hpp"

namespace pelunox::guard {

namespace {

// Builds a Guard from the policy file and falls back by steps: no file gives a guard without
// rules, a file that cannot be used gives the last good text, and failing that a guard in
// lockdown. Each successful load stores its text under this name in the state folder, which is
// what the fallback reads. The top-level settings take another way: they read the policy file
// afresh on each call and use their defaults, not the last good text, when it gives no usable
// value.
constexpr std::string_view kLastGoodName = "guard.last-good.json";

// The text of the policy file; nothing when it does not exist.
Result<std::optional<std::string>> read_policy(const fs::path& file)
{
    // Three results are kept apart: a failure, no file, and the text. A folder at this path is a
    // failure, so load_from falls back instead of starting without rules.
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (ec || !fs::exists(st))
        return std::optional<std::string>{};
    if (!fs::is_regular_file(st))
        return fail("it is not a regular file");
    auto text = TRY(stores::read_text_file(file));
    return text;
}

// The policy text the last successful load kept, when there is one.
std::optional<std::string> read_last_good(const fs::path& state_dir)
{
    // Any defect in the stored copy, from a failed read to a "text" that is no string, counts as
    // having no copy.
    auto text = stores::read_text_file(state_dir / kLastGoodName);
    if (!text || !*text)
        return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc || !doc->is_object())
        return std::nullopt;
    auto it = doc->find("text");
    if (it == doc->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void keep_last_good(const fs::path& file, const fs::path& state_dir, const std::string& text)
{
    // Skips the write when the text is unchanged. With no copy yet the optional is empty and
    // equals no text, so the first load writes.
    if (read_last_good(state_dir) == text)
        return;
    Json doc = Json::object();
    doc["source"] = file.string();
    doc["text"] = text;
    // A failed save is only logged: the new policy is in force all the same.
    if (auto saved = stores::save_json_file(state_dir / kLastGoodName, doc); !saved)
        log::linef("guard", "cannot keep the last good policy: {}", saved.error().to_string());
}

}  // namespace

void report_problem(std::string_view message)
{
    log::line("guard", message);
    platform::set_backend_error(fmt::format("[guard] {}", message));
}

fs::path policy_path()
{
    // The variable wins over the data folder whenever it is set.
    if (const char* env = getenv("PELUNOX_GUARD"))
        return fs::path(env);
    return models::resolve_data_dir() / "guard.json";
}

// The last good copy lives in the data folder even when PELUNOX_GUARD points the policy file
// elsewhere.
Guard Guard::load() { return load_from(policy_path(), models::resolve_data_dir()); }

// Always returns a guard, never an error; trouble is told through report_problem and, at worst,
// through lockdown_.
Guard Guard::load_from(const fs::path& file, const fs::path& state_dir)
{
    Here h = here();
    Guard empty;
    empty.home_ = h.home;
    empty.cwd_ = h.cwd;

    auto text = read_policy(file);
    // The outer test is for a successful read, the inner one for a missing file. A missing file is
    // a normal state: no rules and no lockdown.
    if (text && !*text)
        return empty;

    std::string problem;
    if (!text) {
        problem = "cannot be read: " + text.error().to_string();
    } else {
        std::vector<std::string> notes;
        auto compiled = compile_from_json(**text, h, &notes);
        if (compiled) {
            for (const auto& n : notes)
                report_problem(fmt::format("{}: {}", file.string(), n));
            // Kept only after compiling, so a broken policy never replaces the last good one.
            keep_last_good(file, state_dir, **text);
            return std::move(*compiled);
        }
        problem = compiled.error().to_string();
    }

    // The old text is compiled again, as it may fail too; then the lockdown below applies. Its
    // notes are not collected, so only the reason for the fallback is reported.
    if (auto last = read_last_good(state_dir)) {
        if (auto previous = compile_from_json(*last, h)) {
            report_problem(fmt::format("the policy file {} is not used: {}; the last good rules stay in force",
                                       file.string(), problem));
            return std::move(*previous);
        }
    }
    std::string reason = fmt::format(
        "the policy file {} could not be loaded ({}), so commands and file reads and writes are refused until it is "
        "fixed",
        file.string(), problem);
    // Reported before the move on the next line, which leaves `reason` without a dependable value.
    report_problem(reason);
    // With this set, judge_path and judge_run refuse with this text before they look at any rule.
    empty.lockdown_ = std::move(reason);
    return empty;
}

namespace {

// A top-level value of the policy file; none when the file cannot be read,
// is not a JSON object or holds no such key.
std::optional<Json> top_level(const fs::path& file, std::string_view key)
{
    auto text = read_policy(file);
    if (!text || !*text)
        return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc || !doc->is_object())
        return std::nullopt;
    auto it = doc->find(key);
    if (it == doc->end())
        return std::nullopt;
    return std::move(*it);
}

// A top-level boolean of the policy file; none where it holds no boolean.
std::optional<bool> top_level_switch(const fs::path& file, std::string_view key)
{
    auto value = top_level(file, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

}  // namespace

// Off unless the file holds a real boolean true; the string "true" counts as unset.
bool allow_agent_to_agent_in(const fs::path& file)
{
    return top_level_switch(file, "allow_agent_to_agent").value_or(false);
}

bool allow_agent_to_agent() { return allow_agent_to_agent_in(policy_path()); }

// On by default, the reverse of the switch above: only a boolean false turns it off.
bool allow_private_network_in(const fs::path& file)
{
    return top_level_switch(file, "allow_private_network").value_or(true);
}

bool allow_private_network() { return allow_private_network_in(policy_path()); }

// Returns the reason a name is refused, or nothing when it may be passed on.
std::optional<std::string> model_environment_problem(std::string_view name)
{
    // Spelled out as ASCII ranges, so the locale has no say: "_A1" passes, "1A" and "A-B" do not.
    const bool plain =
        !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
    if (!plain)
        return fmt::format("\"{}\" is not a variable name (letters, digits and \"_\", not starting with a digit)",
                           name);
    if (name.starts_with("PELUNOX_"))
        return fmt::format("\"{}\" is one of the manager's own variables, which the model's commands never get", name);
    // These are compared as whole names, unlike the prefixes around them, so "DISPLAY_X" passes.
    for (std::string_view desktop :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY"})
        if (name == desktop)
            return fmt::format("\"{}\" leads to the desktop session, which the model's commands never reach", name);
    if (name.starts_with("LD_"))
        return fmt::format("\"{}\" is one of the loader's variables, which the model's commands never get", name);
    return std::nullopt;
}

// Keeps the file's order and silently drops non-strings, refused names and repeats: ["LANG", 5,
// "LANG", "LD_PRELOAD"] gives just LANG.
std::vector<std::string> model_environment_in(const fs::path& file)
{
    std::vector<std::string> out;
    auto names = top_level(file, "model_environment");
    if (!names || !names->is_array())
        return out;
    for (const auto& n : *names)
        if (n.is_string() && !model_environment_problem(n.get<std::string>()) &&
            std::find(out.begin(), out.end(), n.get<std::string>()) == out.end())
            out.push_back(n.get<std::string>());
    return out;
}

std::vector<std::string> model_environment() { return model_environment_in(policy_path()); }

}  // namespace pelunox::guard
