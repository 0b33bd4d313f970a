/*
 * Installs one store addon: checks its name, asks the store for its kind, downloads the archive
 * and hands it to the installer of that kind. The name check comes first, so a refused name causes
 * no request. A pack is only staged here, on the blocking pool, while the other kinds receive an
 * InstallJob that owns the request's data.
 */
#include "addonstore/install.hpp"

#include <boost/asio/this_coro.hpp>

#include "addonstore/install_kinds.hpp"
#include "addonstore/stage.hpp"
#include "addonstore/webapp_store.hpp"
#include "core/blocking.hpp"

namespace pelunox::addonstore {

bool valid_item_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, hence
        // below 0x20, and names with accented letters would be refused.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

std::string kind_of_detail(std::string_view detail_body)
{
    auto parsed = parse_json(detail_body);
    if (!parsed || !parsed->is_object())
        return "skill";
    // The store puts the item under "skill" whatever its kind, so a plugin reads as {"skill":
    // {"type": "plugin"}}.
    auto skill = parsed->find("skill");
    if (skill == parsed->end() || !skill->is_object())
        return "skill";
    auto type = skill->find("type");
    if (type == skill->end() || !type->is_string())
        return "skill";
    const auto& kind = type->get_ref<const std::string&>();
    // An unknown type falls back to "skill", so store_install sees one of four kinds.
    return kind == "plugin" || kind == "mcp" || kind == "pack" ? kind : std::string("skill");
}

namespace {

// The item's kind from its detail; a failed lookup counts as "skill".
asio::awaitable<std::string> lookup_kind(std::string url)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = http_client(executor);
    http::Request req;
    req.url = std::move(url);
    auto got = co_await client->fetch(std::move(req));
    // A failed lookup does not stop the install; the download that follows reports its own
    // failure.
    if (!got || got->status < 200 || got->status > 299)
        co_return std::string("skill");
    co_return kind_of_detail(got->body);
}

}  // namespace

asio::awaitable<StoreAnswer> store_install(std::shared_ptr<const AddonHandle> app, std::string company,
                                           std::string name, llm::ModelEndpoint endpoint)
{
    if (!valid_item_name(name))
        co_return failure(400, "invalid addon name '" + name + "'");
    const std::string url = item_url(name);
    std::string detail_url = url;
    const std::string kind = co_await lookup_kind(std::move(detail_url));
    std::string item = name;
    auto download = co_await download_store_archive(std::move(item));
    if (!download)
        co_return failure(502, download.error().message());
    std::string bytes = std::move(*download);

    // company, name and endpoint are moved from here on, so later code must read them through job.
    // app is copied because the pack branch still uses it.
    InstallJob job{app, std::move(company), std::move(name), std::move(endpoint)};
    if (kind == "pack") {
        // The lambda owns its copies of the folder, name, archive and limits, so the blocking work
        // does not depend on the coroutine's variables.
        auto stage = [data_dir = app->data_dir, item = job.name, archive = std::move(bytes),
                      limits = app->unpack_limits] { return stage_pack_archive(data_dir, item, archive, limits); };
        auto answer = co_await run_blocking(std::move(stage));
        co_return answer;
    }
    if (kind == "plugin") {
        auto answer = co_await install_plugin_archive(std::move(job), std::move(bytes));
        co_return answer;
    }
    if (kind == "mcp") {
        auto answer = co_await install_mcp_archive(std::move(job), std::move(bytes));
        co_return answer;
    }
    auto answer = co_await install_skill_archive(std::move(job), std::move(bytes));
    co_return answer;
}

}  // namespace pelunox::addonstore
