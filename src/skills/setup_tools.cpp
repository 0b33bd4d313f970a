// The four tools of the setup agent and the texts it starts from.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "platform/model_helpers.hpp"
#include "platform/process.hpp"
#include "skills/confine.hpp"
#include "skills/setup_agent.hpp"
#include "skills/skill.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

Json string_property(std::string_view description)
{
    Json p = Json::object();
    p["type"] = "string";
    if (!description.empty())
        p["description"] = description;
    return p;
}

Json object_schema(Json properties, std::vector<std::string> required)
{
    Json s = Json::object();
    s["type"] = "object";
    s["properties"] = std::move(properties);
    s["required"] = std::move(required);
    return s;
}

std::string run_bash_blocking(const std::string& command, std::chrono::seconds limit, const fs::path& dir,
                              const std::shared_ptr<platform::ChildTrees>& trees)
{
    platform::SpawnOptions o;
    o.program = platform::shell_path();
    o.args = platform::shell_args(command);
    o.cwd = dir;
    o.stdin_mode = platform::Stdio::Null;
    o.confined = true;
    o.env_remove = platform::model_env_removed();
    platform::CaptureOptions c;
    c.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    // The child leads a process group of its own; a command past its limit
    // is killed with everything it started, and so is a command still
    // running when the program ends in order.
    c.trees = trees;
    auto r = platform::run_captured(o, c);
    if (!r)
        return fmt::format("Failed to run command: {}", r.error().message());
    if (r->timed_out || !r->status)
        return fmt::format("Command timed out after {}s: {}", limit.count(), command);
    std::string out = r->out.text();
    std::string err = r->err.text();
    std::string text;
    if (!unicode_blank(out))
        text += out;
    if (!unicode_blank(err))
        text += err;
    if (r->status->code != 0)
        return fmt::format("Exit code {}.\n{}", r->status->code, text);
    return unicode_blank(text) ? std::string("Command completed (no output).") : text;
}

asio::awaitable<std::string> run_bash_async(std::string command, std::chrono::seconds limit, fs::path dir,
                                            std::shared_ptr<platform::ChildTrees> trees)
{
    auto done = std::make_shared<OneShot<std::string>>();
    std::thread([done, command, limit, dir, trees] {
        done->send(run_bash_blocking(command, limit, dir, trees));
    }).detach();
    co_return co_await done->async_wait(asio::use_awaitable);
}

std::string read_setup_file(const fs::path& dir, const std::string& path)
{
    auto resolved = confine_to_skill(dir, path);
    if (!resolved)
        return resolved.error().message();
    // Read through what was opened once beneath the folder, not the name
    // judged above: a link flipped since leads nowhere.
    platform::UniqueFd fd(open_skill_file(dir, path));
    if (!fd) {
        if (errno == EXDEV || errno == ELOOP)
            return fmt::format("Path '{}' escapes the skill directory.", path);
        return fmt::format("Could not read '{}': {}", path, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fmt::format("Could not read '{}': {}", path, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fmt::format("Could not read '{}': {}", path, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fmt::format("Could not read '{}': not a regular file", path);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fmt::format("Could not read '{}': read failed", path);
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

std::string write_setup_file(const fs::path& dir, const std::string& path, const std::string& content)
{
    if (unicode_blank(path))
        return "Setup write_file needs a non-empty `path`.";
    auto resolved = confine_to_skill(dir, path);
    if (!resolved)
        return resolved.error().message();
    std::error_code ec;
    if (fs::is_directory(*resolved, ec))
        return fmt::format("Could not write '{}': it is a directory, not a file. Remove it or write to a file "
                           "inside it.",
                           path);
    fs::create_directories(resolved->parent_path(), ec);
    // No link is followed at the last step, even one made since the check.
    int fd = ::open(resolved->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fmt::format("Could not write '{}': {}", path, std::strerror(errno));
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string reason = std::strerror(errno);
            ::close(fd);
            return fmt::format("Could not write '{}': {}", path, reason);
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return fmt::format("Wrote {} bytes to {}.", content.size(), path);
}

}  // namespace

std::chrono::seconds setup_command_limit(const Json& timeout)
{
    if (timeout.is_number_unsigned() || (timeout.is_number_integer() && timeout.get<int64_t>() >= 0)) {
        uint64_t v = timeout.get<uint64_t>();
        return std::chrono::seconds(std::clamp<uint64_t>(v, 1, 600));
    }
    return std::chrono::seconds(60);
}

std::vector<llm::ToolDef> setup_tool_defs()
{
    std::vector<llm::ToolDef> defs;
    Json bash = Json::object();
    bash["command"] = string_property("The shell command to execute");
    Json timeout = Json::object();
    timeout["type"] = "integer";
    timeout["description"] = "Optional timeout in seconds (default 60)";
    bash["timeout"] = std::move(timeout);
    defs.push_back({"run_bash",
                    "Run a shell command inside the skill's isolated environment directory (the working directory "
                    "is already set to it). Use this to create the venv, install packages, and verify the setup.",
                    object_schema(std::move(bash), {"command"})});
    Json read = Json::object();
    read["path"] = string_property("");
    defs.push_back({"read_file", "Read a file inside the skill directory (relative path).",
                    object_schema(std::move(read), {"path"})});
    Json write = Json::object();
    write["path"] = string_property("");
    write["content"] = string_property("");
    defs.push_back({"write_file", "Write a file inside the skill directory (relative path).",
                    object_schema(std::move(write), {"path", "content"})});
    Json answer = Json::object();
    answer["answer"] = string_property("");
    defs.push_back({"final_answer",
                    "Call this when the isolated environment is fully provisioned and verified. Provide a short "
                    "summary as the answer.",
                    object_schema(std::move(answer), {"answer"})});
    return defs;
}

std::string setup_instructions(const Skill& skill)
{
    if (skill.setup) {
        std::error_code ec;
        const fs::path inside = skill.setup->lexically_relative(fs::canonical(skill.dir, ec));
        if (auto doc = read_skill_file(skill.dir, inside.string()))
            return "Follow this setup document to provision the environment:\n\n" + *doc;
    }
    if (auto md = read_skill_file(skill.dir, "SKILL.md"))
        return "No setup.md was provided. Read the skill's SKILL.md below and provision the environment it needs "
               "(create env/.venv and install its dependencies):\n\n" +
               *md;
    return "Provision a minimal isolated environment for this skill.";
}

std::string setup_system_text(const Skill& skill)
{
    return fmt::format(
        "You are the environment provisioning agent for the skill '{}'. You create an isolated environment inside "
        "this directory:\n"
        "{}\n"
        "Rules:\n"
        "- Every bash command you run is executed with that directory as the working directory. Do NOT use absolute "
        "paths outside it.\n"
        "- Do not try to modify files outside that directory.\n"
        "- For Python skills create a venv at `env/.venv` and install dependencies with `env/.venv/bin/pip`.\n"
        "- For Node skills create `env/node_modules` with `npm --prefix env install`.\n"
        "- When the environment is ready, call final_answer with a short summary.",
        skill.name, skill.dir.string());
}

asio::awaitable<std::string> run_setup_tool(llm::ToolCallRef call, fs::path dir,
                                            std::shared_ptr<platform::ChildTrees> trees)
{
    auto parsed = parse_json(call.arguments);
    Json args = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    if (call.name == "run_bash") {
        std::string command = string_member_or_empty(args, "command");
        Json timeout = args.contains("timeout") ? args.at("timeout") : Json();
        co_return co_await run_bash_async(std::move(command), setup_command_limit(timeout), std::move(dir),
                                          std::move(trees));
    }
    if (call.name == "read_file")
        co_return read_setup_file(dir, string_member_or_empty(args, "path"));
    if (call.name == "write_file")
        co_return write_setup_file(dir, string_member_or_empty(args, "path"), string_member_or_empty(args, "content"));
    co_return fmt::format("Unknown setup tool: {}", call.name);
}

}  // namespace pelunox::skills
