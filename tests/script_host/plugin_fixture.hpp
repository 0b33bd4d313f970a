/*
 * Runs a script plugin from files on disk and talks to it over HTTP, so that tests go through the
 * real host. A Plugin writes its sources when constructed; start() then launches the host and
 * blocks until that has succeeded or failed, and the destructor stops it by name. The name and the
 * port are chosen once per Plugin, so starting, polling and stopping refer to the same instance.
 * curl() needs nothing but a port and turns one run of the curl program into a status, a content
 * type and a body.
 */
#pragma once
// A script plugin in a temporary folder, started in the real script host,
// and curl as its caller.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "script_host/registry.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

inline std::string unique_plugin_name()
{
    // The process id keeps test programs running side by side apart, the counter keeps plugins
    // within one program apart: process 4242 yields "plugin4242-1", then "plugin4242-2". The
    // increment is atomic, so threads never share a number.
    static std::atomic<int> n{0};
    return "plugin" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

struct Plugin {
    TempDir dir;
    std::string name = unique_plugin_name();
    std::uint16_t port = free_port();

    explicit Plugin(const std::string& entry, const std::map<std::string, std::string>& libs = {})
    {
        write_text(dir.path() / "plugin" / "main.js", entry);
        for (const auto& [file, source] : libs)
            write_text(dir.path() / "plugin" / "lib" / file, source);
    }
    ~Plugin()
    {
        script_host::stop(name);
        // Members are destroyed after this body, so waiting here keeps `dir` alive while the
        // host's thread may still be using the folder.
        wait_stopped();
    }

    std::filesystem::path folder() const { return dir.path() / "plugin"; }
    std::filesystem::path data_dir() const { return dir.path() / "data"; }
    std::string log() const { return read_text(folder() / "service.log"); }

    script_host::StartInputs inputs(std::chrono::milliseconds boot_limit = std::chrono::seconds(20)) const
    {
        return {name, folder(), "main.js", port, std::string(48, 'a'), "http://127.0.0.1:8090", data_dir(),
                boot_limit};
    }

    // Runs script_host::start to its end on an event loop of its own.
    Result<void> start(std::chrono::milliseconds boot_limit = std::chrono::seconds(20)) const
    {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io, script_host::start(inputs(boot_limit)), boost::asio::use_future);
        // run() returns once the coroutine has finished, so the future is ready below. Calling
        // get() first would block for good, as nothing else drives this loop. get() also rethrows
        // an exception that left the coroutine.
        io.run();
        return done.get();
    }

    // Waits until the host's thread has ended (at most 5 s).
    bool wait_stopped() const
    {
        for (int i = 0; i < 500; ++i) {
            if (!script_host::running(name))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

struct CurlAnswer {
    // Stays 0 when there was no HTTP answer: curl prints 000 then, and a failed popen leaves no
    // text to parse.
    int status = 0;
    std::string content_type;
    std::string body;
};

// One request with the curl program; `args` are extra arguments (-H ...).
inline CurlAnswer curl(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::string& args = "")
{
    TempDir tmp;
    write_text(tmp.path() / "body", body);
    // The body goes to a file, which leaves the pipe to the -w text alone. `target` lands inside
    // single quotes and `args` is pasted into the shell command as it is, so callers quote their
    // own arguments.
    std::string cmd = "curl -s -m 10 -o '" + (tmp.path() / "out").string() + "' -w '%{http_code} %{content_type}' -X "
        + method + " " + args + (body.empty() ? "" : " --data-binary @'" + (tmp.path() / "body").string() + "'")
        + " 'http://127.0.0.1:" + std::to_string(port) + target + "'";
    std::string meta;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            meta.append(buf, n);
        ::pclose(p);
    }
    CurlAnswer out;
    // Splitting at the first space keeps later ones: "200 text/plain; charset=utf-8" gives 200 and
    // "text/plain; charset=utf-8".
    size_t space = meta.find(' ');
    out.status = std::atoi(meta.substr(0, space).c_str());
    out.content_type = space == std::string::npos ? "" : meta.substr(space + 1);
    out.body = read_text(tmp.path() / "out");
    return out;
}

}  // namespace pelunox::test
