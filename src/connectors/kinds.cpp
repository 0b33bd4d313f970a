/*
 * Seeds the built-in connector kinds into the data directory, hands single connector.toml files to
 * the plugin module's reader, and turns a parsed kind into JSON. A constant table drives the
 * seeding: each entry's name becomes a folder under connectors_dir and its text becomes the
 * connector.toml inside. Nothing here holds state between calls. Order matters to callers, though:
 * a registry read from the folder lists the built-in kinds of a fresh data directory only when
 * seeding ran first.
 */
#include "connectors/kinds.hpp"

#include <array>

#include <sys/stat.h>

#include "stores/files.hpp"

namespace pelunox::connectors {

namespace {

// `name` picks the folder, while the manager registers a kind under the name written inside the
// file. The two must therefore agree in each entry, or a kind would sit in one folder and be
// looked up under another name. Both views point at string literals, so they stay valid for the
// whole run.
struct BuiltinKind {
    std::string_view name;
    std::string_view text;
};

// The shipped kinds, in seeding order; each file is five lines of plain
// ASCII, byte for byte as users and plugins have always found them.
constexpr std::array<BuiltinKind, 5> builtin_kinds{{
    {"pelunox-bridge-entry",
     "name = \"pelunox-bridge-entry\"\n"
     "version = \"0.1.0\"\n"
     "kind = \"webhook\"\n"
     "runtime = \"bridge\"\n"
     "description = \"A static-IP entry point reserved on the pelunox-bridge. HTTPS webhooks POST to "
     "/entry/:channel_id; the bridge forwards the payload over wss to this manager. Channels that need a stable "
     "public URL (no static IP on the box) use this.\"\n"},
    {"generic-webhook",
     "name = \"generic-webhook\"\n"
     "version = \"0.1.0\"\n"
     "kind = \"webhook\"\n"
     "runtime = \"http\"\n"
     "description = \"A plain HTTP/HTTPS endpoint served locally (own connection, no bridge needed). POST "
     "/hook/:channel_id on the local manager.\"\n"},
    {"secretary-webapp",
     "name = \"secretary-webapp\"\n"
     "version = \"0.2.0\"\n"
     "kind = \"message\"\n"
     "runtime = \"webapp\"\n"
     "description = \"A Secretary web-app channel: a signed-in web session (any site added through the Add Web "
     "App wizard) driven through the Secretary's dedicated Chromium profile. Inbound is polled by the secretary "
     "daemon (DOM-diff watch); outbound goes through the app UI via the LLM driver using the trained per-action "
     "recipes. Channels are created by the Secretary connect flow (secretary-<app>).\"\n"},
    {"webapp-network",
     "name = \"webapp-network\"\n"
     "version = \"0.1.0\"\n"
     "kind = \"message\"\n"
     "runtime = \"webapp-network\"\n"
     "description = \"A browser-free web-app channel: the app runs at the NETWORK level through its installed "
     "webapp skill's built-in endpoints (embedded QuickJS). Inbound arrives over a runtime-supervised realtime "
     "socket (the skill's connect endpoint); outbound/interfaces are served by the skill's protocol endpoints. "
     "No browser, no DOM. Channels are created by the network login flow (secretary-<app>).\"\n"},
    {"telegram-api",
     "name = \"telegram-api\"\n"
     "version = \"0.1.0\"\n"
     "kind = \"message\"\n"
     "runtime = \"native\"\n"
     "description = \"A Telegram bot driven through the Telegram Bot API: inbound by a getUpdates long poll, outbound "
     "by sendMessage. The channel's config names the bot token (token_ref, best a secret: reference) and, when "
     "not the public API, the base_url.\"\n"},
}};

}  // namespace

std::string_view default_runtime() { return plugins::default_connector_runtime; }

fs::path connectors_dir(const fs::path& data_dir) { return data_dir / "config" / "ai" / "connectors"; }

std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path)
{
    return plugins::load_connector_config(toml_path);
}

void seed_connector_folders(const fs::path& data_dir)
{
    fs::path base = connectors_dir(data_dir);
    (void)stores::create_private_dir(base);
    for (const BuiltinKind& k : builtin_kinds) {
        // For telegram-api this gives <data dir>/config/ai/connectors/telegram-api/connector.toml.
        fs::path file = base / k.name / "connector.toml";
        // Whatever exists stays, an edited or even broken file included.
        struct stat st;
        // stat follows links, so a link to an existing file counts as existing. Any failure of
        // stat, not just a missing file, leads on to the write attempt, whose result is dropped so
        // that one kind's failure does not stop the next.
        if (::stat(file.c_str(), &st) == 0)
            continue;
        // The file appears whole or not at all, so a failed write cannot
        // leave a torn file that later starts would keep.
        (void)stores::create_new_text(file, k.text);
    }
}

Json connector_config_json(const ConnectorConfig& config)
{
    // The folder the kind was read from (`dir`) is left out of the JSON.
    Json j = Json::object();
    j["name"] = config.name;
    j["version"] = config.version;
    j["kind"] = config.kind;
    j["runtime"] = config.runtime;
    j["description"] = config.description;
    return j;
}

}  // namespace pelunox::connectors
