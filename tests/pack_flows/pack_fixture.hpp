#pragma once
// The pack endpoints over a real socket: the whole router over a real
// application state in a temporary data directory with a running workflow
// engine, pointed at a fake addon store on 127.0.0.1; multipart forms and
// archives for the requests.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth_pelunox/account.hpp"
#include "packs/archive.hpp"
#include "support/fake_addon_store.hpp"
#include "support/temp_dir.hpp"
#include "workflow_actions/workflow_api.hpp"

namespace pelunox::test {

namespace fs = std::filesystem;

struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
};

inline constexpr const char* kFormBoundary = "pack-form-boundary-7d1";

inline std::string form_body(const std::vector<FormPart>& parts)
{
    std::string out;
    for (const auto& p : parts) {
        out += std::string("--") + kFormBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.filename)
            out += "; filename=\"" + *p.filename + "\"\r\nContent-Type: application/zip";
        out += "\r\n\r\n" + p.data + "\r\n";
    }
    return out + "--" + kFormBoundary + "--\r\n";
}

// An archive of the entries in order (folder entries made for each path).
inline std::string zip_of(std::vector<packs::ArchiveItem> items)
{
    auto bytes = packs::build_zip(items);
    if (!bytes)
        throw std::runtime_error(bytes.error().to_string());
    return *bytes;
}

// A pack.json with these extra members (workspaces, requirements, ...).
inline std::string manifest_text(Json extra = Json::object(), const std::string& id = "shop")
{
    Json m = Json::object();
    m["format"] = 1;
    m["id"] = id;
    m["name"] = "Shop";
    for (auto& [k, v] : extra.items())
        m[k] = v;
    return m.dump();
}

struct PackApi {
    FakeAddonStore store;
    ScopedEnv store_url{"PELUNOX_STORE_URL", store.base()};
    WorkflowApi api;

    const fs::path& data() const { return api.dir.path; }
    fs::path tmp() const { return data() / "tmp" / "packs"; }

    HttpResult post_form(const std::string& target, const std::vector<FormPart>& parts)
    {
        return http_call(api.port(), "POST", target,
                         {{"Content-Type", std::string("multipart/form-data; boundary=") + kFormBoundary}},
                         form_body(parts));
    }
    Json post(const std::string& target, const Json& body) { return api.json("POST", target, body.dump()); }
    HttpResult post_raw(const std::string& target, const Json& body) { return api.call("POST", target, body.dump()); }

    // Stages the archive through the inspect endpoint; its archive path.
    std::string stage(const std::string& archive)
    {
        auto r = post_form("/api/packs/inspect", {{"archive", archive, "p.zip"}});
        auto v = parse_json(r.body);
        if (r.status != 200 || !v)
            throw std::runtime_error("inspect failed: " + r.body);
        return (*v)["archive_path"].get<std::string>();
    }
    // The names in the pack upload folder, sorted.
    std::vector<std::string> tmp_entries() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(tmp(), ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void sign_in(const std::string& token = "tok-1")
    {
        auth_pelunox::PelunoxAuth a;
        a.api_token = token;
        (void)auth_pelunox::save_auth(data(), a);
    }
};

}  // namespace pelunox::test
