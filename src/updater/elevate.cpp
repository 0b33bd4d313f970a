#include "updater/elevate.hpp"

#include <charconv>
#include <optional>

#include "core/text/unicode.hpp"
#include "platform/process.hpp"

namespace pelunox::updater {

namespace {

bool running_as_root()
{
    platform::SpawnOptions o;
    o.program = "id";
    o.args = {"-u"};
    o.stderr_mode = platform::Stdio::Null;
    auto r = platform::run_captured(o, {});
    if (!r || !r->status)
        return false;
    std::string out(unicode_trim(r->out.text()));
    uint32_t uid = 1;
    auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), uid);
    return !out.empty() && ec == std::errc() && end == out.data() + out.size() && uid == 0;
}

}  // namespace

bool command_exists(const std::string& name)
{
    platform::SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "command -v " + name};
    o.stderr_mode = platform::Stdio::Null;
    auto r = platform::run_captured(o, {});
    return r && r->status && r->status->success();
}

Result<int> run_inherited(const std::string& program, const std::vector<std::string>& args)
{
    platform::SpawnOptions o;
    o.program = program;
    o.args = args;
    o.stdin_mode = platform::Stdio::Inherit;
    o.stdout_mode = platform::Stdio::Inherit;
    o.stderr_mode = platform::Stdio::Inherit;
    auto p = platform::Process::spawn(o);
    if (!p)
        return fail(p.error());
    auto status = p->reap();
    if (!status)
        return fail(status.error());
    return status->code;
}

std::optional<ElevateError> elevated_install(const std::string& program, const std::vector<std::string>& args)
{
    struct Method {
        std::string name;
        std::string command;
        std::vector<std::string> args;
    };
    std::vector<Method> methods;
    if (!running_as_root()) {
        if (command_exists("pkexec")) {
            std::vector<std::string> a{program};
            a.insert(a.end(), args.begin(), args.end());
            auto code = run_inherited("pkexec", a);
            if (!code)
                return ElevateError{false, program + " via pkexec: " + code.error().message()};
            if (*code == 0)
                return std::nullopt;
            if (*code == 126)
                return ElevateError{true, {}};
            return ElevateError{false, program + " via pkexec exited with " + std::to_string(*code)};
        }
        if (command_exists("sudo")) {
            std::vector<std::string> a{"-n", program};
            a.insert(a.end(), args.begin(), args.end());
            methods.push_back({"sudo", "sudo", std::move(a)});
        }
    }
    methods.push_back({"direct", program, args});
    std::string last;
    for (const auto& m : methods) {
        auto code = run_inherited(m.command, m.args);
        if (!code)
            last = program + " via " + m.name + ": " + code.error().message();
        else if (*code == 0)
            return std::nullopt;
        else
            last = program + " via " + m.name + " exited with " + std::to_string(*code);
    }
    if (last.empty())
        last = "no usable privilege escalation found (tried pkexec, sudo)";
    return ElevateError{false, last};
}

}  // namespace pelunox::updater
