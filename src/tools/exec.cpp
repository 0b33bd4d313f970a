#include "tools/exec.hpp"

#include <algorithm>

#include "condense/runner.hpp"
#include "core/text/quote.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace exec {

std::string shell_escape(std::string_view text)
{
    bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x80 && std::isalnum(u)) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' ||
               c == '_';
    });
    if (plain)
        return std::string(text);
    return shell_quoted(text).value_or("''");
}

}  // namespace exec

std::string Tools::run_bash_sync(const std::string& command, std::optional<uint64_t> timeout) const
{
    bool blank = std::all_of(command.begin(), command.end(), [](unsigned char c) { return std::isspace(c); });
    if (blank)
        return "Error: run_bash was called with an empty `command` argument, so nothing was executed. Send the tool "
               "call again with the command you want to run.";
    if (interrupted())
        return "Error: run aborted \u2014 the user stopped the session.";
    if (auto refused = gate_run(command))
        return *refused;
    auto [to_run, refused] = ready_command(command);
    if (refused)
        return to_run;
    bool raw = condense::prepare(to_run);
    condense::RunBashOptions options;
    auto flag = interrupt;
    options.cancelled = [flag] { return flag && flag->load(); };
    const Tools* self = this;
    Tools copy = *self;
    options.hide_secrets = [copy](std::string_view text) { return copy.hide_secrets(std::string(text)); };
    if (state)
        options.trees = state->child_trees;
    options.session = session_id;
    auto r = condense::run_bash_command(to_run, raw, ctx.working_dir, timeout.value_or(120), options);
    if (!r)
        return "Error: " + r.error().message();
    return hide_secrets(condense::format_output(*r));
}

}  // namespace pelunox::tools
