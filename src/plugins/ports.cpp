/*
 * Probes a plugin's port over HTTP and frees a port that one of the plugin's own processes still
 * holds. kill_port_owner takes the pids from port_listeners, which reads the output of "ss", and
 * asks pid_belongs_to_plugin about each one before killing it. That check relies on what /proc
 * tells about the process.
 */
#include "plugins/ports.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "platform/proc.hpp"
#include "platform/process.hpp"
#include "plugins/local_http.hpp"

namespace pelunox::plugins {

namespace {}  // namespace

boost::asio::awaitable<bool> probe_healthy(uint16_t port)
{
    LocalRequest req;
    req.port = port;
    req.limit = std::chrono::milliseconds(800);
    req.headers_only = true;
    auto reply = co_await local_http(std::move(req));
    // A redirect or a 404 counts as unhealthy, just like no reply.
    co_return reply && reply->status >= 200 && reply->status <= 299;
}

bool pid_belongs_to_plugin(pid_t pid, const fs::path& plugin_dir)
{
    if (pid < 2 || pid == ::getpid())
        return false;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid())
        return false;
    std::error_code ec;
    // The cwd link in /proc holds a resolved path, so symlinks in the plugin folder must be
    // resolved as well or the two would not match.
    fs::path dir = fs::weakly_canonical(plugin_dir, ec);
    if (ec)
        dir = plugin_dir;
    fs::path cwd = fs::read_symlink(proc / "cwd", ec);
    if (!ec && path_is_under(dir, cwd))
        return true;
    std::ifstream in(proc / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    // cmdline holds the arguments separated by NUL bytes. Relative ones are passed over: they
    // would be resolved against this process's working directory, not the other's.
    while (start < cmd.size()) {
        size_t end = cmd.find('\0', start);
        if (end == std::string::npos)
            end = cmd.size();
        fs::path arg(cmd.substr(start, end - start));
        if (arg.is_absolute() && path_is_under(dir, fs::weakly_canonical(arg, ec)))
            return true;
        start = end + 1;
    }
    return false;
}

std::vector<pid_t> port_listeners(uint16_t port)
{
    platform::SpawnOptions o;
    o.program = "ss";
    o.args = {"-ltnp"};
    auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(10)});
    std::vector<pid_t> out;
    if (!r)
        return out;
    const std::string text = r->out.text();
    // The colon and the blank delimit the number: ":80 " matches neither ":8080 " nor ":180 ".
    const std::string needle = fmt::format(":{} ", port);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.find(needle) == std::string_view::npos)
            continue;
        // One line can name several processes: pid=12 and pid=13 in it give both.
        for (size_t at = line.find("pid="); at != std::string_view::npos; at = line.find("pid=", at + 4)) {
            uint64_t v = 0;
            size_t i = at + 4;
            bool any = false;
            // The bound on v ends the loop before a long digit run could overflow it; such a value
            // is then dropped.
            while (i < line.size() && line[i] >= '0' && line[i] <= '9' && v <= UINT32_MAX) {
                v = v * 10 + static_cast<uint64_t>(line[i] - '0');
                any = true;
                ++i;
            }
            if (any && v >= 2 && v <= UINT32_MAX && static_cast<pid_t>(v) != ::getpid())
                out.push_back(static_cast<pid_t>(v));
        }
    }
    return out;
}

int kill_port_owner(uint16_t port, const fs::path& plugin_dir)
{
    int killed = 0;
    for (pid_t pid : port_listeners(port)) {
        if (!pid_belongs_to_plugin(pid, plugin_dir))
            continue;
        platform::kill_tree(pid, std::chrono::milliseconds(1000));
        ++killed;
    }
    return killed;
}

}  // namespace pelunox::plugins
