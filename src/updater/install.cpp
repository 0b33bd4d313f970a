#include "updater/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "updater/elevate.hpp"
#include "updater/fetch.hpp"
#include "updater/state.hpp"

namespace pelunox::updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kProgressInterval = 120ms;

// The result of one package-tool step, as the install's error text.
std::optional<std::string> elevate_text(const std::optional<ElevateError>& e)
{
    if (!e)
        return std::nullopt;
    return e->cancelled ? std::string("update cancelled") : e->message;
}

std::optional<std::string> install_package(const std::string& kind, const fs::path& path)
{
    if (kind == "deb") {
        auto first = elevated_install("dpkg", {"-i", path.string()});
        if (!first)
            return std::nullopt;
        if (first->cancelled)
            return std::string("update cancelled");
        return elevate_text(elevated_install("apt-get", {"-f", "install", "-y"}));
    }
    if (kind == "rpm") {
        if (command_exists("dnf"))
            return elevate_text(elevated_install("dnf", {"install", "-y", path.string()}));
        if (command_exists("zypper"))
            return elevate_text(elevated_install(
                "zypper", {"--no-gpg-checks", "--non-interactive", "install", "-y", path.string()}));
        return elevate_text(elevated_install("rpm", {"-U", "--replacepkgs", path.string()}));
    }
    if (kind == "appimage") {
        auto swapped = replace_running_appimage(path);
        if (!swapped)
            return swapped.error().message();
        return std::nullopt;
    }
    return "unsupported package kind: " + kind;
}

}  // namespace

void emit_progress(const App& app, std::string_view phase, uint64_t downloaded, uint64_t total)
{
    if (!app.emit)
        return;
    Json payload = Json::object();
    payload["phase"] = std::string(phase);
    payload["downloaded"] = downloaded;
    payload["total"] = total;
    payload["percent"] = total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total);
    app.emit(kProgressEvent, payload);
}

boost::asio::awaitable<Result<uint64_t>> download_to_file(const App& app, http::Client& client, const std::string& url,
                                                          const fs::path& path)
{
    http::Request req;
    req.url = url;
    req.headers.add("Accept", "*/*");
    auto resp = co_await send_update_request(client, std::move(req));
    if (!resp)
        co_return fail("download failed: " + resp.error().message());
    if (!resp->ok())
        co_return fail("download failed: " + http_status_text(resp->status()));
    uint64_t total = 0;
    if (auto len = resp->headers().get("Content-Length"))
        total = std::strtoull(std::string(*len).c_str(), nullptr, 10);
    // A new file in the private folder: never a link someone placed there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        co_return fail(std::string("cannot create temp file: ") + std::strerror(errno));
    auto last = std::chrono::steady_clock::now() - kProgressInterval;
    auto written = co_await stream_body(*resp, fd, [&](uint64_t count) {
        auto now = std::chrono::steady_clock::now();
        if (now - last >= kProgressInterval) {
            emit_progress(app, "downloading", count, total);
            last = now;
        }
    });
    if (!written) {
        ::close(fd);
        co_return fail(written.error());
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        co_return fail(std::string("cannot flush temp file: ") + std::strerror(e));
    }
    ::close(fd);
    emit_progress(app, "downloading", *written, std::max(total, *written));
    co_return *written;
}

Result<void> replace_running_appimage(const fs::path& new_file)
{
    fs::path target;
    if (const char* a = std::getenv("APPIMAGE"); a && *a) {
        target = a;
    } else {
        std::error_code ec;
        target = fs::read_symlink("/proc/self/exe", ec);
        if (ec || target.empty())
            return fail("cannot locate the running AppImage");
    }
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    fs::path staging = folder / (".pelunox-update-" + std::to_string(ms < 0 ? 0 : ms));
    return swap_executable(new_file, staging, target, "AppImage", false);
}

boost::asio::awaitable<Result<Json>> install_linux(const App& app, const FeedAnswer& feed)
{
    const UpdateInfo& info = feed.info;
    auto choice = pick_linux_asset(info);
    if (!choice) {
        std::string page = download_url("en");
        if (app.open_url)
            (void)app.open_url(page);
        Json answer = Json::object();
        answer["redirected"] = true;
        answer["url"] = page;
        co_return answer;
    }
    std::string ext = choice->kind == "deb" || choice->kind == "rpm" || choice->kind == "appimage"
                          ? choice->kind
                          : ext_from_url(choice->url).value_or("bin");
    auto folder = private_temp_dir();
    if (!folder)
        co_return fail(folder.error());
    fs::path path = *folder / ("pelunox-update-" + safe_version_text(info.version.value_or("")) + "." +
                               safe_version_text(ext));
    auto cleanup = [&] {
        std::error_code ec;
        fs::remove_all(*folder, ec);
    };

    auto executor = co_await boost::asio::this_coro::executor;
    http::ClientOptions options;
    options.timeout = 1800s;
    http::Client client(executor, options);
    auto downloaded = co_await download_to_file(app, client, choice->url, path);
    if (!downloaded) {
        cleanup();
        co_return fail(downloaded.error());
    }
    // The feed's checksum, when it gives one, before anything runs the file.
    if (auto ok = verify_package(path, feed.sha256_for(choice->kind, choice->url)); !ok) {
        cleanup();
        co_return fail("install failed: " + ok.error().message());
    }
    emit_progress(app, "installing", 0, 0);
    std::optional<std::string> failed = install_package(choice->kind, path);
    cleanup();
    if (failed)
        co_return fail("install failed: " + *failed);
    emit_progress(app, "restarting", 1, 1);
    std::this_thread::sleep_for(800ms);
    if (app.restart)
        app.restart();
    Json answer = Json::object();
    answer["status"] = "installed";
    co_return answer;
}

boost::asio::awaitable<Result<Json>> install_update(const App& app, std::optional<std::string> lang, bool download)
{
    auto feed = co_await check_linux_feed(app);
    if (!feed)
        co_return fail(feed.error());
    save_result(state_path(app), feed->info);
    Json answer = Json::object();
    if (!feed->info.available) {
        answer["status"] = "up-to-date";
        co_return answer;
    }
    // Asked only to look: nothing is downloaded or installed.
    if (!download) {
        answer["status"] = "available";
        co_return answer;
    }
    co_return co_await install_linux(app, *feed);
}

}  // namespace pelunox::updater
