#include "secretary/send/file_routes.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "secretary/adapters/protocol_server.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/network/session_material.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::send {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSendFileScript = "adapters/actions/send_file.js";

std::string size_in_mb(std::uintmax_t bytes) { return fmt::format("{} MB", bytes / (1024 * 1024)); }

// The whole file, refusing one that has grown past the cap since it was
// checked.
Result<std::string> read_capped(const std::string& path, std::uintmax_t max_bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return tl::unexpected(Error(fmt::format("read file: {}", std::strerror(errno))));
    std::string content;
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        content.append(buffer, static_cast<size_t>(in.gcount()));
        if (content.size() > max_bytes)
            return tl::unexpected(Error(fmt::format("file is larger than {}: {}", size_in_mb(max_bytes), path)));
    }
    if (in.bad())
        return tl::unexpected(Error(fmt::format("read file: {}", std::strerror(errno))));
    return content;
}

bool page_is_loaded(const Result<Json>& href)
{
    if (!href || !href->is_string())
        return false;
    const std::string_view url = unicode_trim(href->get_ref<const std::string&>());
    return url.starts_with("http://") || url.starts_with("https://");
}

double number_or_zero(const Json& point, const char* key)
{
    if (!point.is_object())
        return 0;
    auto it = point.find(key);
    return it != point.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

Result<void> check_send_file(const fs::path& data_dir, const std::string& path, std::uintmax_t max_bytes)
{
    std::error_code ec;
    const fs::path file(path);
    if (!file.is_absolute() || !fs::is_regular_file(file, ec))
        return tl::unexpected(Error("file_path is not an existing file: " + path));
    const fs::path real = fs::canonical(file, ec);
    if (ec)
        return tl::unexpected(Error("file_path is not an existing file: " + path));
    const fs::path data = fs::weakly_canonical(data_dir, ec);
    if (!ec && path_is_under(data, real))
        return tl::unexpected(Error("file_path lies inside the data directory and is never sent: " + path));
    const std::uintmax_t size = fs::file_size(real, ec);
    if (ec)
        return tl::unexpected(Error("file_path is not an existing file: " + path));
    if (size > max_bytes)
        return tl::unexpected(Error(fmt::format("file is larger than {}: {}", size_in_mb(max_bytes), path)));
    return {};
}

std::string guess_mime(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    const std::string ext = ascii_lower(name.substr(dot + 1));
    static const std::pair<const char*, const char*> kTable[] = {
        {"txt", "text/plain"},      {"log", "text/plain"},        {"md", "text/plain"},  {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},  {"webp", "image/webp"},
        {"svg", "image/svg+xml"},   {"pdf", "application/pdf"},   {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"},
        {"zip", "application/zip"}, {"json", "application/json"}, {"htm", "text/html"},  {"html", "text/html"},
    };
    for (const auto& [e, mime] : kTable)
        if (ext == e)
            return mime;
    return "application/octet-stream";
}

std::string file_name_of(std::string_view path)
{
    const std::string name = fs::path(path).filename().string();
    return utf8_valid(name) ? name : std::string();
}

std::int64_t peer_type_of(const Json& answer)
{
    if (!answer.is_object())
        return 1;
    auto it = answer.find("type");
    if (it == answer.end())
        return 1;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                   : 1;
    return it->is_number_integer() ? it->get<std::int64_t>() : 1;
}

asio::awaitable<Result<std::string>> send_file_via_network(SecretaryHandle state, std::shared_ptr<CdpBackend> backend,
                                                           WebApp app, skills::Skill skill, std::string to,
                                                           std::string path, std::string caption)
{
    co_await adapter::ensure_on_home(backend, app);
    Json who = Json::object();
    who["to"] = to;
    auto peer =
        co_await adapter::run_script(backend, skill, std::string("adapters/actions/resolve_peer.js"), std::move(who));
    if (!peer)
        co_return tl::unexpected(peer.error());
    std::string uid;
    if (auto it = peer->find("uid"); peer->is_object() && it != peer->end() && it->is_string())
        uid = std::string(unicode_trim(it->get_ref<const std::string&>()));
    if (uid.empty())
        co_return tl::unexpected(Error("resolve_peer returned no uid"));
    auto content = read_capped(path, kMaxSendFileBytes);
    if (!content)
        co_return tl::unexpected(content.error());
    Json session = co_await network::read_session_material(backend, skill);

    Json args = Json::object();
    args["to"] = to;
    args["uid"] = uid;
    args["type"] = peer_type_of(*peer);
    args["file_b64"] = base64_encode(*content);
    args["file_name"] = fs::path(path).filename().string();
    args["file_size"] = static_cast<std::uint64_t>(content->size());
    args["mime"] = guess_mime(path);
    args["caption"] = caption;
    content->clear();
    co_return co_await adapter::run_server_action_mgr(state.skills_for_company(app.company_id), skill.name,
                                                      std::string("send_file"), std::move(args), std::move(session));
}

asio::awaitable<Result<std::string>> send_file_via_skill(std::shared_ptr<CdpBackend> backend, WebApp app,
                                                         skills::Skill skill, std::string to, std::string path,
                                                         std::string caption)
{
    // Any web page will do: the adapter brings the app's own view up itself.
    if (!page_is_loaded(co_await backend->eval_raw(std::string("location.href"))))
        (void)co_await pool::navigate_retry(backend, app.url);

    Json prepare = Json::object();
    prepare["to"] = to;
    prepare["phase"] = "prepare";
    auto prepared = co_await adapter::run_script(backend, skill, std::string(kSendFileScript), std::move(prepare));
    if (!prepared)
        co_return tl::unexpected(prepared.error());

    Result<void> attached;
    if (prepared->is_object() && prepared->contains("chooser_click")) {
        const Json& point = (*prepared)["chooser_click"];
        attached =
            co_await backend->upload_file_via_chooser(path, number_or_zero(point, "x"), number_or_zero(point, "y"));
    } else {
        std::string selector = "input[type=file]";
        if (auto it = prepared->find("file_input_selector");
            prepared->is_object() && it != prepared->end() && it->is_string())
            selector = it->get<std::string>();
        attached = co_await backend->upload_file_by_selector(std::move(selector), path);
    }
    if (!attached)
        co_return tl::unexpected(attached.error());

    Json confirm = Json::object();
    confirm["phase"] = "confirm";
    confirm["caption"] = caption;
    confirm["file_name"] = file_name_of(path);
    auto confirmed = co_await adapter::run_script(backend, skill, std::string(kSendFileScript), std::move(confirm));
    if (!confirmed)
        co_return tl::unexpected(confirmed.error());
    if (auto it = confirmed->find("note"); confirmed->is_object() && it != confirmed->end() && it->is_string())
        co_return it->get<std::string>();
    co_return std::string("file sent via skill");
}

}  // namespace pelunox::secretary::send
