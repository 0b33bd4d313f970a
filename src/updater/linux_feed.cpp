#include "updater/linux_feed.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include <boost/asio/this_coro.hpp>

#include "http/client.hpp"
#include "maker_addresses/addresses.hpp"
#include "updater/fetch.hpp"

namespace pelunox::updater {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_member(const Json& o, const char* key)
{
    if (o.is_object() && o.contains(key) && o.at(key).is_string())
        return o.at(key).get<std::string>();
    return std::nullopt;
}

bool true_member(const Json& o, const char* key)
{
    return o.is_object() && o.contains(key) && o.at(key).is_boolean() && o.at(key).get<bool>();
}

std::map<std::string, std::string> string_members(const Json& o, const char* key)
{
    std::map<std::string, std::string> out;
    if (o.is_object() && o.contains(key) && o.at(key).is_object())
        for (const auto& [k, v] : o.at(key).items())
            if (v.is_string())
                out[k] = v.get<std::string>();
    return out;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string target_triple() { return "linux-x86_64"; }

std::optional<std::string> FeedAnswer::sha256_for(const std::string& kind, const std::string& url) const
{
    if (auto it = info.assets.find(kind); it != info.assets.end() && it->second == url)
        if (auto s = asset_sha256.find(kind); s != asset_sha256.end())
            return s->second;
    if (info.url && *info.url == url)
        return url_sha256;
    return std::nullopt;
}

std::string feed_url(std::string_view os, std::string_view version)
{
    return maker_addresses::service_base() + "/api/desktop/update/latest?os=" + std::string(os) +
           "&arch=x86_64&channel=stable&version=" + std::string(version);
}

FeedAnswer feed_answer_from_json(const Json& body)
{
    FeedAnswer a;
    a.info.available = true_member(body, "update_available");
    a.info.version = text_member(body, "version");
    a.info.notes = text_member(body, "notes");
    a.info.url = text_member(body, "url");
    a.info.assets = string_members(body, "assets");
    a.info.force = true_member(body, "force");
    a.info.platform = target_triple();
    a.info.status = a.info.available ? "available" : "up-to-date";
    a.url_sha256 = text_member(body, "sha256");
    a.asset_sha256 = string_members(body, "sha256s");
    return a;
}

boost::asio::awaitable<Result<FeedAnswer>> check_linux_feed(const App& app)
{
    auto executor = co_await boost::asio::this_coro::executor;
    http::Client client(executor, http::ClientOptions{});
    http::Request req;
    req.url = feed_url("linux", app.version);
    req.headers.add("Accept", "application/json");
    auto resp = co_await send_update_request(client, std::move(req));
    if (!resp)
        co_return fail("update check failed: " + resp.error().message());
    int status = resp->status();
    if (status == 204)
        co_return FeedAnswer{empty_info("up-to-date", target_triple()), std::nullopt, {}};
    // A server error is no answer: reported, never taken as "up to date".
    if (status < 200 || status > 299)
        co_return fail("update check failed: " + http_status_text(status));
    auto body = co_await resp->read_all();
    if (!body)
        co_return fail("update check failed: " + http::describe(body.error()));
    auto parsed = parse_json(*body);
    if (!parsed)
        co_return fail("bad update json: " + parsed.error().message());
    co_return feed_answer_from_json(*parsed);
}

boost::asio::awaitable<Result<UpdateInfo>> check_linux(const App& app)
{
    auto a = co_await check_linux_feed(app);
    if (!a)
        co_return fail(a.error());
    co_return std::move(a->info);
}

SystemProbe SystemProbe::current()
{
    SystemProbe p;
    if (const char* v = std::getenv("APPIMAGE"))
        p.appimage = v;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    p.executable = ec ? std::string() : exe.string();
    p.exists = [](const fs::path& path) {
        std::error_code e;
        return fs::exists(path, e);
    };
    return p;
}

std::optional<PackageChoice> pick_linux_asset(const UpdateInfo& info, const SystemProbe& probe)
{
    std::vector<std::string> order;
    if (probe.appimage || lower(probe.executable).ends_with(".appimage"))
        order = {"appimage", "deb", "rpm"};
    else if (probe.exists("/etc/debian_version"))
        order = {"deb", "appimage"};
    else if (probe.exists("/etc/redhat-release") || probe.exists("/etc/fedora-release") ||
             probe.exists("/etc/SuSE-release") || probe.exists("/etc/centos-release"))
        order = {"rpm", "appimage"};
    else
        order = {"deb", "rpm", "appimage"};
    for (const auto& kind : order)
        if (auto it = info.assets.find(kind); it != info.assets.end())
            return PackageChoice{kind, it->second};
    if (!info.url)
        return std::nullopt;
    std::string l = lower(*info.url);
    std::string kind;
    if (l.ends_with(".deb"))
        kind = "deb";
    else if (l.ends_with(".rpm"))
        kind = "rpm";
    else if (l.ends_with(".appimage"))
        kind = "appimage";
    else
        kind = ext_from_url(*info.url).value_or("bin");
    return PackageChoice{kind, *info.url};
}

VersionTuple parse_version_tuple(std::string_view text)
{
    VersionTuple t{0, 0, 0};
    size_t index = 0;
    while (index < 3) {
        auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        while (!piece.empty() && !std::isdigit(static_cast<unsigned char>(piece.back())))
            piece.remove_suffix(1);
        if (piece.starts_with("+"))
            piece.remove_prefix(1);
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        t[index] = (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size()) ? v : 0;
        ++index;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return t;
}

bool update_already_applied(const App& app, const UpdateInfo& info)
{
    if (!info.version)
        return false;
    return parse_version_tuple(app.version) >= parse_version_tuple(*info.version);
}

}  // namespace pelunox::updater
