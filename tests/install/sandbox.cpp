/*
 * Gives a test its own folder tree and environment, runs programs in it and speaks plain HTTP to
 * those listening on 127.0.0.1. Each launch takes its settings from options(), which adds env();
 * run() waits for the result, while start() hands back a live process that end() later stops. A
 * port reaches the credential map through start() or trust(), and http_get and http_post look it
 * up there. That map is shared by all sandboxes in the process, so the latest one to register a
 * port wins.
 */
#include "install/sandbox.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/probe.hpp"

namespace pelunox::install_test {

namespace {

// The credential file of the sandbox's user for each port a program was
// started on, which http_get sends.
std::mutex credentials_mu;
std::map<std::uint16_t, fs::path> credentials;

}  // namespace

Sandbox::Sandbox()
{
    for (const char* d : {"home", "home/share", "home/config", "runtime"})
        fs::create_directories(root() / d);
    ::chmod((root() / "runtime").c_str(), 0700);
}

std::vector<std::pair<std::string, std::string>> Sandbox::env(const std::optional<fs::path>& data_dir) const
{
    std::vector<std::pair<std::string, std::string>> e = {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CONFIG_HOME", (home() / "config").string()},
        {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
        {"DISPLAY", ""},
        {"PELUNOX_KEEP_MANAGER", "1"},
    };
    // options() also lists PELUNOX_DATA_DIR for removal, so this value reaches the program only if
    // removals are applied before the settings.
    if (data_dir)
        e.emplace_back("PELUNOX_DATA_DIR", data_dir->string());
    return e;
}

platform::SpawnOptions Sandbox::options(const fs::path& program, std::vector<std::string> args,
                                        const std::optional<fs::path>& data_dir, std::optional<fs::path> cwd) const
{
    platform::SpawnOptions o;
    o.program = program.string();
    o.args = std::move(args);
    o.cwd = std::move(cwd);
    o.env_remove = {"PELUNOX_DATA_DIR", "PELUNOX_DIST",       "PELUNOX_MANAGER",  "JOURNAL_STREAM",
                    "WAYLAND_DISPLAY",  "PELUNOX_USE_DAEMON", "PELUNOX_NO_DAEMON"};
    o.env_set = env(data_dir);
    return o;
}

Ran Sandbox::run(const fs::path& program, std::vector<std::string> args, const std::optional<fs::path>& data_dir,
                 std::optional<fs::path> cwd, std::chrono::milliseconds limit) const
{
    platform::CaptureOptions capture;
    capture.timeout = limit;
    auto result = platform::run_captured(options(program, std::move(args), data_dir, std::move(cwd)), capture);
    Ran ran;
    // A failed launch leaves code at -1 and out empty, with the reason in err. A missing exit
    // status below gives -1 too, so -1 alone does not tell the two apart.
    if (!result) {
        ran.err = result.error().message();
        return ran;
    }
    ran.code = result->status ? result->status->code : -1;
    ran.out = result->out.text();
    ran.err = result->err.text();
    return ran;
}

void Sandbox::trust(std::uint16_t port) const
{
    std::lock_guard lock(credentials_mu);
    // Keeps the path, not the token, so the program may write the file after it has started.
    credentials[port] = home() / "config" / "pelunox" / "api.token";
}

platform::Process Sandbox::start(const fs::path& program, std::vector<std::string> args,
                                 const std::optional<fs::path>& data_dir, const fs::path& log,
                                 std::optional<fs::path> cwd) const
{
    // Must run before args is moved away below. The bound i + 1 keeps args[i + 1] valid and copes
    // with an empty list. A port written as "--port=8080" is not picked up.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--port")
            trust(static_cast<std::uint16_t>(std::stoi(args[i + 1])));
    auto o = options(program, std::move(args), data_dir, std::move(cwd));
    o.stdout_mode = o.stderr_mode = platform::Stdio::Append;
    o.output_file = log;
    auto process = platform::Process::spawn(o);
    if (!process)
        throw std::runtime_error(process.error().message());
    return std::move(*process);
}

namespace {

std::pair<unsigned, std::string> exchange(std::uint16_t port, const std::string& head, const std::string& body)
{
    std::string authorization;
    {
        // Held only for the lookup and the file read, not during the network exchange. With no
        // entry, no file or an empty first line, the request goes out without the header.
        std::lock_guard lock(credentials_mu);
        if (auto it = credentials.find(port); it != credentials.end()) {
            std::ifstream in(it->second);
            std::string token;
            if (std::getline(in, token) && !token.empty())
                authorization = "Authorization: Bearer " + token + "\r\n";
        }
    }
    const std::string answer = app::raw_exchange(
        "127.0.0.1", port, head + "Host: 127.0.0.1\r\n" + authorization + "Connection: close\r\n\r\n" + body, 10'000);
    unsigned status = 0;
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" yields 200 from offset 9. Status stays
    // 0 when no such line came back.
    if (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12)
        status = static_cast<unsigned>(std::stoul(answer.substr(9, 3)));
    const auto at = answer.find("\r\n\r\n");
    return {status, at == std::string::npos ? std::string() : answer.substr(at + 4)};
}

}  // namespace

std::pair<unsigned, std::string> http_get(std::uint16_t port, const std::string& path)
{
    return exchange(port, "GET " + path + " HTTP/1.1\r\n", "");
}

std::pair<unsigned, std::string> http_post(std::uint16_t port, const std::string& path, const std::string& json,
                                           const std::string& method)
{
    return exchange(port,
                    method + " " + path + " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(json.size()) + "\r\n",
                    json);
}

bool wait_until_up(std::uint16_t port, std::chrono::milliseconds limit)
{
    // A limit of zero returns false without probing. The time is checked only between probes, so a
    // slow one can overrun the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (app::is_manager_up_on("127.0.0.1", port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void end(platform::Process& process)
{
    process.terminate_group();
    // Kills when the wait itself failed or the process is still there after 20 seconds. Reaping
    // follows on both paths.
    if (auto status = process.wait_exit(std::chrono::seconds(20)); !status || !*status)
        process.kill_tree();
    (void)process.reap();
}

}  // namespace pelunox::install_test
