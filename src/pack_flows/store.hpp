#pragma once
// The pack side of the addon store: the catalogue's packs, the download of
// one pack into the pack upload folder (answered like an inspected upload),
// and publishing an archive as a new addon of type "pack" on behalf of the
// signed-in account. Each request builds its own client with its own time
// limit: 30 s for the catalogue, 120 s for a download or an upload.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/registered_states.hpp"
#include "pack_flows/answer.hpp"
#include "pack_flows/handle.hpp"

namespace pelunox::pack_flows {

namespace asio = boost::asio;

struct StoreLimits {
    std::chrono::milliseconds list{std::chrono::seconds(30)};
    std::chrono::milliseconds transfer{std::chrono::seconds(120)};
};
// The limits a root's store requests start from (kept among its registered
// states); tests shorten them.
std::shared_ptr<StoreLimits> store_limits(const RegisteredStates& registered);

// 200 {"ok": true, "packs": [entries of type "pack"], "count"}; 502 "store
// unreachable: ...", "store http <status>", "bad store json: ...".
Awaitable<PackAnswer> pack_store_list(StoreLimits limits);

// GET <store>/<name percent-encoded>/download, staged and inspected: the
// inspection answer; 502 "store unreachable: ...", "store http <status>",
// "download failed: ...", "store item is not a valid pack: ..."; 500 when
// staging fails.
Awaitable<PackAnswer> pack_store_download(std::shared_ptr<const PackHandle> app, std::string name, StoreLimits limits);

// The signed-in account's API token, or none.
std::optional<std::string> publish_token(const std::filesystem::path& data_dir);
// 401 {"ok": false, "error": "not_logged_in", "login_required": true}.
PackAnswer not_signed_in();

// The fields of the publish form that are used ("name" exactly as sent).
struct PublishForm {
    std::optional<std::string> archive;
    std::string name;
    std::string description;
    std::string version;
};

// 400 without an archive or a name; otherwise the upload: 200 {"ok": true,
// "result": the store's JSON, or {"raw": text}}; 502 "store unreachable:
// ...", or the store's trimmed answer ("store http <status>" when empty).
Awaitable<PackAnswer> pack_publish(std::string token, PublishForm form, StoreLimits limits);

}  // namespace pelunox::pack_flows
