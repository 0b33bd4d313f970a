#include "upgrade/upgrade.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log_file.hpp"
#include "http/client.hpp"
#include "updater/app.hpp"
#include "updater/elevate.hpp"
#include "updater/fetch.hpp"
#include "updater/linux_feed.hpp"
#include "updater/state.hpp"

namespace pelunox::upgrade {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string up_to_date_line() { return "PeluNox " + std::string(program_version()) + " is already up to date."; }

// Runs a step: its exit status, or the system's reason it could not start.
Result<bool> step(const Command& c, std::vector<std::string> extra)
{
    std::vector<std::string> args = c.args;
    args.insert(args.end(), extra.begin(), extra.end());
    auto code = updater::run_inherited(c.program, args);
    if (!code)
        return fail(code.error());
    return *code == 0;
}

Result<void> swap_appimage(const fs::path& file)
{
    fs::path target;
    if (const char* a = std::getenv("APPIMAGE"); a && *a) {
        // Inside an AppImage the executable lies in its read-only mount: the
        // file to replace is the AppImage itself.
        target = a;
    } else {
        std::error_code ec;
        target = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail(ec.message());
    }
    fs::path staging = target;
    staging.replace_extension("update");
    return updater::swap_executable(file, staging, target, "build", true);
}

}  // namespace

bool command_exists(const std::string& name) { return updater::command_exists(name); }

Command sudo_cmd(const std::string& program)
{
    if (command_exists("sudo"))
        return {"sudo", {program}};
    if (command_exists("doas"))
        return {"doas", {program}};
    return {program, {}};
}

std::optional<std::string> ext_from_url(std::string_view url) { return updater::ext_from_url(url); }

std::string kind_from_url(std::string_view url)
{
    auto ext = ext_from_url(url);
    if (ext && (*ext == "deb" || *ext == "rpm" || *ext == "appimage"))
        return *ext;
    return "bin";
}

Result<void> install(const fs::path& file, const std::string& kind)
{
    const std::string path = file.string();
    if (kind == "deb") {
        auto first = step(sudo_cmd("dpkg"), {"-i", path});
        if (!first)
            return fail(first.error());
        if (*first)
            return {};
        auto second = step(sudo_cmd("apt-get"), {"-f", "install", "-y"});
        if (!second)
            return fail(second.error());
        if (*second)
            return {};
        return fail("dpkg and apt-get both failed");
    }
    if (kind == "rpm") {
        std::vector<std::pair<Command, std::vector<std::string>>> steps;
        if (command_exists("dnf"))
            steps.push_back({sudo_cmd("dnf"), {"install", "-y", path}});
        if (command_exists("zypper"))
            steps.push_back({sudo_cmd("zypper"), {"--no-gpg-checks", "install", "-y", path}});
        // An upgrade over an older installed version needs -U.
        steps.push_back({sudo_cmd("rpm"), {"-U", path}});
        for (auto& [c, extra] : steps) {
            auto ok = step(c, extra);
            if (!ok)
                return fail(ok.error());
            if (*ok)
                return {};
        }
        return fail("rpm/dnf/zypper all failed");
    }
    if (kind == "appimage")
        return swap_appimage(file);
    return fail("unsupported package kind: " + kind);
}

boost::asio::awaitable<Result<std::string>> do_upgrade()
{
    auto executor = co_await boost::asio::this_coro::executor;
    http::ClientOptions feed_options;
    feed_options.timeout = 60s;
    http::Client feed_client(executor, feed_options);
    http::Request req;
    req.url = updater::feed_url("linux", program_version());
    req.headers.add("Accept", "application/json");
    auto resp = co_await updater::send_update_request(feed_client, std::move(req));
    if (!resp)
        co_return fail("update check failed: " + resp.error().message());
    if (resp->status() == 204)
        co_return up_to_date_line();
    if (!resp->ok())
        co_return fail("update check failed: " + updater::http_status_text(resp->status()));
    auto body = co_await resp->read_all();
    if (!body)
        co_return fail("update check failed: " + http::describe(body.error()));
    auto parsed = parse_json(*body);
    if (!parsed)
        co_return fail("bad update json: " + parsed.error().message());
    const Json& j = *parsed;
    if (!(j.is_object() && j.contains("update_available") && j["update_available"].is_boolean() &&
          j["update_available"].get<bool>()))
        co_return up_to_date_line();
    auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    std::string version = text("version");
    std::string url = text("url");
    std::string sha256 = text("sha256");
    if (url.empty())
        co_return fail("the server reported an update but no download URL");

    std::string kind = kind_from_url(url);
    std::string ext = ext_from_url(url).value_or("bin");
    auto folder = updater::private_temp_dir();
    if (!folder)
        co_return fail(folder.error());
    // The private folder goes on every way out: done, failed download,
    // checksum mismatch or failed install.
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_folder{*folder};
    fs::path file = *folder / ("pelunox-" + updater::safe_version_text(version) + "." +
                               updater::safe_version_text(ext.empty() ? "bin" : ext));
    std::printf("Downloading PeluNox %s (%s) \u2026\n", version.c_str(), kind.c_str());
    std::fflush(stdout);

    // A slow line must not fail a large package: a connect limit and a
    // silence limit instead of one total limit.
    http::ClientOptions package_options;
    package_options.connect_timeout = 30s;
    package_options.idle_timeout = 60s;
    http::Client package_client(executor, package_options);
    http::Request get;
    get.url = url;
    auto pkg = co_await updater::send_update_request(package_client, std::move(get));
    if (!pkg)
        co_return fail("download failed: " + pkg.error().message());
    if (!pkg->ok())
        co_return fail("download failed: " + updater::http_status_text(pkg->status()));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        co_return fail(std::string("cannot write temp file: ") + std::strerror(errno));
    auto written = co_await updater::stream_body(*pkg, fd, {});
    ::close(fd);
    if (!written)
        co_return fail(written.error());
    if (auto ok = updater::verify_package(file, sha256.empty() ? std::nullopt : std::optional(sha256)); !ok)
        co_return fail("install failed: " + ok.error().message());
    if (auto ok = install(file, kind); !ok)
        co_return fail("install failed: " + ok.error().message());
    co_return "PeluNox " + version + " installed.";
}

int run()
{
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, do_upgrade(), boost::asio::use_future);
    io.run();
    auto result = done.get();
    if (!result) {
        log::message_line("pelunox upgrade: " + result.error().message(), log::Level::Error, false);
        return 1;
    }
    std::printf("%s\n", result->c_str());
    return 0;
}

}  // namespace pelunox::upgrade
