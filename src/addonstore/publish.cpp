#include "addonstore/publish.hpp"

#include <boost/asio/this_coro.hpp>

#include "addonstore/inventory.hpp"
#include "auth_pelunox/account.hpp"
#include "core/blocking.hpp"
#include "core/text/utf8.hpp"
#include "packs/zip_writer.hpp"
#include "skills/skill.hpp"
#include "stores/files.hpp"

namespace pelunox::addonstore {

namespace {

bool left_out_of_publish(const std::string& name, const std::string& entry_name, bool folder)
{
    if (name == "env")
        return true;
    if (folder)
        return false;
    return name == ".env" || name.starts_with(".env.") || entry_name == "server/state.json" ||
           entry_name.ends_with("/server/state.json");
}

Result<void> add_dir_to_zip(packs::ZipWriter& zip, const fs::path& dir, const std::string& prefix)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return fail(Error("cannot list " + dir.string() + ": " + ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = utf8_lossy(it->path().filename().string());
        const std::string entry_name = prefix.empty() ? name : prefix + "/" + name;
        std::error_code kind_ec;
        const bool folder = it->is_directory(kind_ec);
        if (left_out_of_publish(name, entry_name, folder))
            continue;
        if (folder) {
            if (it->is_symlink(kind_ec))
                continue;  // a linked folder may lead outside the addon, or back into it
            TRY(zip.add_folder(entry_name + "/"));
            TRY(add_dir_to_zip(zip, it->path(), entry_name));
            continue;
        }
        auto content = stores::read_text_file(it->path());
        if (!content || !*content)
            return fail(Error("cannot read " + it->path().string()));
        TRY(zip.add_file(entry_name, **content));
    }
    return {};
}

struct Packed {
    std::string archive;
    std::string description;
    std::string version;
};

Result<Packed> pack_addon(const fs::path& local, const std::string& type)
{
    Packed out;
    if (type == "mcp") {
        out.archive = TRY(zip_single_file(local));
        return out;
    }
    out.archive = TRY(zip_skill_dir(local));
    if (type == "skill") {
        if (auto skill = skills::parse_skill(local)) {
            out.description = skill->description;
            out.version = skill->version;
        }
    } else if (type == "plugin") {
        std::tie(out.description, out.version) = plugin_meta(local);
    }
    return out;
}

std::string hint_for(const std::string& name, const std::string& type)
{
    if (type == "mcp")
        return name + ".toml";
    if (type == "plugin")
        return ".claude-plugin/plugin.json";
    return "SKILL.md";
}

}  // namespace

Result<std::string> zip_skill_dir(const fs::path& dir)
{
    packs::ZipWriter zip;
    TRY(add_dir_to_zip(zip, dir, ""));
    return zip.finish();
}

Result<std::string> zip_single_file(const fs::path& file)
{
    auto content = stores::read_text_file(file);
    if (!content)
        return fail(content.error());
    if (!*content)
        return fail(Error("cannot read " + file.string()));
    std::string name = file.filename().string();
    if (!utf8_well_formed(name))
        name = "config.toml";
    packs::ZipWriter zip;
    TRY(zip.add_file(name, **content));
    return zip.finish();
}

asio::awaitable<StoreAnswer> store_publish(fs::path data_dir, std::string name, std::string type)
{
    const std::string kind = type.empty() ? std::string("skill") : type;
    const auto auth = auth_pelunox::load_auth(data_dir);
    if (!auth.signed_in()) {
        auto answer = failure(401, "not_logged_in");
        answer.body["login_required"] = true;
        co_return answer;
    }
    auto local = resolve_local_dir(data_dir, name, kind);
    if (!local)
        co_return failure(404, "'" + name + "' not found locally as a " + kind + " (expected " + hint_for(name, kind) +
                                   ")");
    auto pack = [dir = *local, kind] { return pack_addon(dir, kind); };
    auto packed = co_await run_blocking(std::move(pack));
    if (!packed)
        co_return failure(500, "zip failed: " + packed.error().message());

    http::Request req;
    req.method = "POST";
    req.url = store_base() + "/";
    req.headers.add("Authorization", "Bearer " + auth.api_token, /*sensitive=*/true);
    req.form.push_back(http::FormPart{"name", name, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"type", kind, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"description", packed->description, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"version", packed->version, std::nullopt, std::nullopt});
    req.form.push_back(http::FormPart{"archive", std::move(packed->archive), name + ".zip", "application/zip"});
    auto executor = co_await asio::this_coro::executor;
    auto client = http_client(executor);
    auto sent = co_await client->send(std::move(req));
    if (!sent)
        co_return store_unreachable(sent.error());
    const int status = sent->status();
    auto body = co_await sent->read_all();
    std::string text = body ? std::move(*body) : std::string();
    if (status < 200 || status > 299)
        co_return store_error(static_cast<std::uint16_t>(status), text);
    auto parsed = parse_json(text);
    co_return success_result(parsed ? std::move(*parsed) : Json(text));
}

}  // namespace pelunox::addonstore
