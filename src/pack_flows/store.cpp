#include "pack_flows/store.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "auth_pelunox/account.hpp"
#include "core/blocking.hpp"
#include "core/text/unicode.hpp"
#include "http/client.hpp"
#include "pack_flows/staging.hpp"
#include "packs/manifest.hpp"

namespace pelunox::pack_flows {

namespace {

// A client for one store request with the whole-request time limit.
std::unique_ptr<http::Client> client_with_limit(asio::any_io_executor executor, std::chrono::milliseconds limit)
{
    http::ClientOptions options;
    options.timeout = limit;
    return std::make_unique<http::Client>(std::move(executor), std::move(options));
}

PackAnswer status_failure(int status) { return pack_failure(502, "store http " + std::to_string(status)); }

// The catalogue's entries: "skills" when it is an array, else "addons".
const Json* catalogue_entries(const Json& answer)
{
    if (!answer.is_object())
        return nullptr;
    for (const char* key : {"skills", "addons"}) {
        auto it = answer.find(key);
        if (it != answer.end() && it->is_array())
            return &*it;
    }
    return nullptr;
}

struct StagedAnswer {
    std::optional<PackAnswer> failure;
    Json inspection;
};

StagedAnswer stage_download(const PackHandle& app, const std::string& bytes)
{
    auto staged = save_uploaded_archive(app.data_dir, bytes, app.unpack_limits);
    if (!staged)
        return {pack_failure(500, staged.error().message()), {}};
    auto manifest = packs::parse_manifest(staged->folder);
    if (!manifest)
        return {pack_failure(502, "store item is not a valid pack: " + manifest.error().message()), {}};
    return {std::nullopt, inspection_answer(app, *manifest, *staged)};
}

}  // namespace

std::shared_ptr<StoreLimits> store_limits(const RegisteredStates& registered)
{
    return registered.get_or_create<StoreLimits>();
}

asio::awaitable<PackAnswer> pack_store_list(StoreLimits limits)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = client_with_limit(executor, limits.list);
    http::Request req;
    req.url = addonstore::store_base();
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return addonstore::store_unreachable(sent.error());
    auto body = co_await sent->read_all();
    const std::string text = body ? std::move(*body) : std::string();
    if (!sent->ok())
        co_return status_failure(sent->status());
    auto parsed = parse_json(text);
    if (!parsed)
        co_return pack_failure(502, "bad store json: " + parsed.error().message());
    Json packs = Json::array();
    if (const Json* entries = catalogue_entries(*parsed)) {
        for (const auto& entry : *entries) {
            if (!entry.is_object())
                continue;
            auto type = entry.find("type");
            if (type != entry.end() && type->is_string() && type->get_ref<const std::string&>() == "pack")
                packs.push_back(entry);
        }
    }
    const auto count = packs.size();
    Json out = Json::object();
    out["ok"] = true;
    out["packs"] = std::move(packs);
    out["count"] = count;
    co_return PackAnswer{200, std::move(out)};
}

asio::awaitable<PackAnswer> pack_store_download(std::shared_ptr<const PackHandle> app, std::string name,
                                                StoreLimits limits)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = client_with_limit(executor, limits.transfer);
    http::Request req;
    req.url = addonstore::item_url(name) + "/download";
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return addonstore::store_unreachable(sent.error());
    if (!sent->ok())
        co_return status_failure(sent->status());
    auto body = co_await sent->read_all();
    if (!body)
        co_return pack_failure(502, "download failed: " + http::describe(body.error()));
    auto stage = [app, bytes = std::move(*body)] { return stage_download(*app, bytes); };
    auto staged = co_await run_blocking(std::move(stage));
    if (staged.failure)
        co_return std::move(*staged.failure);
    co_return PackAnswer{200, std::move(staged.inspection)};
}

std::optional<std::string> publish_token(const std::filesystem::path& data_dir)
{
    auto auth = auth_pelunox::load_auth(data_dir);
    if (!auth.signed_in())
        return std::nullopt;
    return std::move(auth.api_token);
}

PackAnswer not_signed_in()
{
    auto answer = pack_failure(401, "not_logged_in");
    answer.body["login_required"] = true;
    return answer;
}

asio::awaitable<PackAnswer> pack_publish(std::string token, PublishForm form, StoreLimits limits)
{
    if (!form.archive)
        co_return pack_failure(400, "multipart field 'archive' is required");
    if (unicode_blank(form.name))
        co_return pack_failure(400, "pack name is required");

    http::Request req;
    req.method = "POST";
    req.url = addonstore::store_base() + "/";
    // Sensitive: the client never logs it.
    req.headers.add("Authorization", "Bearer " + token, /*sensitive=*/true);
    req.form.push_back(http::FormPart{"name", form.name, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"type", "pack", std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"description", form.description, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"version", form.version, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"archive", std::move(*form.archive), form.name + ".zip", "application/zip"});
    auto executor = co_await asio::this_coro::executor;
    auto client = client_with_limit(executor, limits.transfer);
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return addonstore::store_unreachable(sent.error());
    auto body = co_await sent->read_all();
    std::string text = body ? std::move(*body) : std::string();
    if (!sent->ok())
        co_return addonstore::store_error(static_cast<std::uint16_t>(sent->status()), text);
    auto parsed = parse_json(text);
    if (parsed)
        co_return addonstore::success_result(std::move(*parsed));
    Json raw = Json::object();
    raw["raw"] = std::move(text);
    co_return addonstore::success_result(std::move(raw));
}

}  // namespace pelunox::pack_flows
