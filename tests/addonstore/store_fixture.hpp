#pragma once
// The whole API router over a real application state, pointed at a fake
// addon store on 127.0.0.1; archives for the store are written with the
// system's own ZIP writer.

#include <csignal>
#include <map>
#include <string>

#include "api/api_fixture.hpp"
#include "auth_pelunox/account.hpp"
#include "packs/zip_writer.hpp"
#include "support/fake_addon_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

// As in the manager process, a write to a peer that has gone (a child MCP
// server that exited, a client that gave up) is an error, not a signal.
inline const bool kPipeSignalIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

// An archive of (name -> content); names ending in "/" are folders.
inline std::string make_zip(const std::map<std::string, std::string>& entries)
{
    packs::ZipWriter zip;
    for (const auto& [name, content] : entries) {
        if (name.ends_with("/"))
            (void)zip.add_folder(name);
        else
            (void)zip.add_file(name, content);
    }
    return *zip.finish();
}

struct StoreApi {
    FakeAddonStore store;
    ScopedEnv store_url{"PELUNOX_STORE_URL", store.base()};
    RoutedApi api;

    const std::filesystem::path& data() const { return api.app->data_dir; }

    void sign_in(const std::string& token = "tok-1")
    {
        auth_pelunox::PelunoxAuth a;
        a.api_token = token;
        (void)auth_pelunox::save_auth(data(), a);
    }
    HttpResult post(const std::string& target, const std::string& body) { return api.call("POST", target, body); }
    Json body_of(const HttpResult& r) const
    {
        auto v = parse_json(r.body);
        return v ? *v : Json(r.body);
    }
};

// A local model address that refuses connections: skill setups started by
// installs never leave the machine.
inline constexpr const char* kLocalModel =
    R"({"provider":"openai","model_id":"m","api_key":"k","api_base":"http://127.0.0.1:1/v1"})";

}  // namespace pelunox::test
