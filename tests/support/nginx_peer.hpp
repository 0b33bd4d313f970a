/*
 * Writes an nginx configuration into a temporary prefix, starts nginx from it and waits until its
 * port accepts a connection, all within the constructor. A caller checks ready() first, since a
 * server that never answers shows as false there, then adds files with put() and fetches them at
 * url(). Files may be added while nginx runs, because it opens them below root() when a request
 * comes.
 */
#pragma once
// nginx serving a folder on a free 127.0.0.1 port, with its own prefix and
// configuration, as the unprivileged user "nobody" when the tests run as
// root. The folder's files are served as they are (ranges included).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/process.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

class NginxPeer {
public:
    NginxPeer()
    {
        namespace fs = std::filesystem;
        port_ = free_port();
        ::chmod(prefix_.path().c_str(), 0755);
        fs::create_directories(root());
        // Parent of the temp paths in the configuration: nginx creates "body", "proxy" and the
        // others as it starts, but not this folder above them.
        fs::create_directories(prefix_.path() / "tmp");
        std::string p = prefix_.path().string();
        write_text(prefix_.path() / "nginx.conf",
                   "worker_processes 1;\nerror_log " + p + "/error.log;\npid " + p +
                       "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                       " client_body_temp_path " + p + "/tmp/body;\n proxy_temp_path " + p + "/tmp/proxy;\n"
                       " fastcgi_temp_path " + p + "/tmp/fcgi;\n uwsgi_temp_path " + p + "/tmp/uwsgi;\n"
                       " scgi_temp_path " + p + "/tmp/scgi;\n sendfile on;\n default_type application/octet-stream;\n"
                       " server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + root().string() +
                       "; }\n}\n");
        // Comes after the folders and the configuration are made, so that the unprivileged user
        // owns them and can write its log, pid and temp files. The iterator leaves out the prefix
        // itself, hence the separate chown after the loop.
        if (::geteuid() == 0)
            for (const auto& e : fs::recursive_directory_iterator(prefix_.path()))
                (void)::chown(e.path().c_str(), 65534, 65534);
        (void)::chown(prefix_.path().c_str(), 65534, 65534);
        platform::SpawnOptions o;
        if (::geteuid() == 0) {
            o.program = "/usr/bin/setpriv";
            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/sbin/nginx"};
        } else {
            o.program = "/usr/sbin/nginx";
        }
        // Staying in the foreground keeps process_ the nginx master; as a daemon it would fork and
        // the spawned process would exit at once.
        o.args.insert(o.args.end(), {"-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"});
        o.stdout_mode = platform::Stdio::Null;
        o.stderr_mode = platform::Stdio::Null;
        auto started = platform::Process::spawn(o);
        if (started)
            process_.emplace(std::move(*started));
        ready_ = wait_listening();
    }
    ~NginxPeer()
    {
        if (process_) {
            process_->terminate_group();
            (void)process_->wait_exit(std::chrono::seconds(5));
        }
    }
    bool ready() const { return ready_; }
    std::filesystem::path root() const { return prefix_.path() / "www"; }
    // A file to serve, readable by nginx's user.
    void put(const std::string& name, const std::string& bytes)
    {
        write_text(root() / name, bytes);
        ::chmod((root() / name).c_str(), 0644);
    }
    std::string url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    bool wait_listening()
    {
        // 200 tries, 25 ms apart, give nginx about five seconds; a refused loopback connection
        // returns at once, so nearly all of that is sleep.
        for (int i = 0; i < 200; ++i) {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
            if (!ec)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    TempDir prefix_;
    uint16_t port_ = 0;
    std::optional<platform::Process> process_;
    bool ready_ = false;
};

}  // namespace pelunox::test
