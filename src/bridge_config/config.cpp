#include "bridge_config/config.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"

namespace pelunox::bridge_config {

namespace {

// One member of an object: absent gives the fallback, a present value of
// the wrong type fails the whole record.
Result<void> take(const Json& obj, const char* key, std::string& out, std::string fallback)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        out = std::move(fallback);
        return ok();
    }
    if (!it->is_string())
        return fail(fmt::format("\"{}\" must be a string", key));
    out = it->get<std::string>();
    return ok();
}

Result<void> take(const Json& obj, const char* key, bool& out, bool fallback)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        out = fallback;
        return ok();
    }
    if (!it->is_boolean())
        return fail(fmt::format("\"{}\" must be a boolean", key));
    out = it->get<bool>();
    return ok();
}

Result<void> take(const Json& obj, const char* key, uint16_t& out, uint16_t fallback)
{
    auto it = obj.find(key);
    if (it == obj.end()) {
        out = fallback;
        return ok();
    }
    bool in_range = (it->is_number_unsigned() && it->get<uint64_t>() <= 65535) ||
                    (it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= 65535);
    if (!in_range)
        return fail(fmt::format("\"{}\" must be a port number from 0 to 65535", key));
    out = static_cast<uint16_t>(it->get<uint64_t>());
    return ok();
}

Result<void> take_object(const Json& obj, const char* key, const Json*& out)
{
    out = nullptr;
    auto it = obj.find(key);
    if (it == obj.end())
        return ok();
    if (!it->is_object())
        return fail(fmt::format("\"{}\" must be an object", key));
    out = &*it;
    return ok();
}

// Inside a present section a missing member takes the plain default of its
// type (empty, 0, false, null), not the section's own default.
Result<RemoteBridge> remote_from(const Json& o)
{
    RemoteBridge r;
    TRY(take(o, "host", r.host, ""));
    TRY(take(o, "ssh_port", r.ssh_port, 0));
    TRY(take(o, "ssh_user", r.ssh_user, ""));
    TRY(take(o, "bridge_port", r.bridge_port, 0));
    TRY(take(o, "manager_token", r.manager_token, ""));
    TRY(take(o, "service", r.service, ""));
    TRY(take(o, "deployed", r.deployed, false));
    TRY(take(o, "last_error", r.last_error, ""));
    auto it = o.find("endpoints");
    r.endpoints = it == o.end() ? Json() : *it;
    return r;
}

Result<PelunoxBridge> pelunox_from(const Json& o)
{
    PelunoxBridge p;
    TRY(take(o, "enabled", p.enabled, false));
    TRY(take(o, "service", p.service, ""));
    TRY(take(o, "manager_token", p.manager_token, ""));
    TRY(take(o, "url", p.url, ""));
    TRY(take(o, "logged_in", p.logged_in, false));
    TRY(take(o, "last_error", p.last_error, ""));
    TRY(take(o, "mobile_service", p.mobile_service, ""));
    TRY(take(o, "mobile_manager_token", p.mobile_manager_token, ""));
    TRY(take(o, "manager_mobile_service", p.manager_mobile_service, ""));
    TRY(take(o, "manager_mobile_token", p.manager_mobile_token, ""));
    return p;
}

Result<ShareConfig> share_from(const Json& o)
{
    ShareConfig s;
    TRY(take(o, "enabled", s.enabled, false));
    TRY(take(o, "name", s.name, ""));
    TRY(take(o, "key", s.key, ""));
    TRY(take(o, "api_secret", s.api_secret, ""));
    return s;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The members that hold relay secrets; the file holds them in protected
// form, as providers.json holds its keys.
std::vector<std::pair<const char*, std::string*>> secrets_of(BridgeConfig& c)
{
    return {{"remote.manager_token", &c.remote.manager_token},
            {"pelunox.manager_token", &c.pelunox.manager_token},
            {"pelunox.mobile_manager_token", &c.pelunox.mobile_manager_token},
            {"pelunox.manager_mobile_token", &c.pelunox.manager_mobile_token},
            {"share.api_secret", &c.share.api_secret},
            {"local_token", &c.local_token}};
}

// Opens the secrets as read: a plain (hand-written) text is the secret
// itself; one that cannot be opened here is kept as stored, so that the
// next save loses nothing.
void open_secrets(BridgeConfig& c)
{
    for (auto [name, value] : secrets_of(c)) {
        auto opened = protect::unprotect(*value);
        if (opened.kind == protect::Kind::unreadable)
            // bridge.json is read on every settings call: said a few times a minute.
            log::linef_limited("bridge", "{} of bridge.json cannot be unprotected ({}); it is kept as stored", name,
                               opened.reason);
        else
            *value = std::move(opened.value);
    }
}

Result<BridgeConfig> sealed(BridgeConfig c)
{
    for (auto [name, value] : secrets_of(c))
        if (!value->empty() && !protect::is_protected(*value))
            *value = TRY(protect::protect(*value));
    return c;
}

// The record in the file, or why it cannot be read as one; nothing when
// there is no file.
Result<std::optional<BridgeConfig>> read_file(const fs::path& file)
{
    auto text = TRY(stores::read_text_file(file));
    if (!text)
        return std::optional<BridgeConfig>{};
    if (!utf8_valid(*text))
        return fail("not valid UTF-8");
    // Our strict reader would skip a byte-order mark; this file never has one.
    if (text->starts_with(kBom))
        return fail("begins with a byte-order mark");
    Json doc = TRY(parse_json(*text));
    BridgeConfig c = TRY(BridgeConfig::from_json(doc));
    open_secrets(c);
    return std::optional<BridgeConfig>(std::move(c));
}

// Loads with the file's lock held by the caller: a damaged file is set
// aside before anything can write over it.
BridgeConfig load_locked(const fs::path& file)
{
    auto read = read_file(file);
    if (!read) {
        stores::set_aside_corrupt(file, read.error().to_string());
        return BridgeConfig::defaults();
    }
    return read->value_or(BridgeConfig::defaults());
}

Result<void> write_locked(const BridgeConfig& cfg, const fs::path& file)
{
    BridgeConfig stored = TRY(sealed(cfg));
    return stores::atomic_write_text(file, to_pretty_json(stored.to_json()));
}

std::string strip_trailing_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

std::string default_mode() { return "local"; }

fs::path BridgeConfig::path(const fs::path& data_dir) { return data_dir / "config" / "bridge.json"; }

Result<BridgeConfig> BridgeConfig::from_json(const Json& v)
{
    if (!v.is_object())
        return fail("bridge settings must be a JSON object");
    BridgeConfig c;
    TRY(take(v, "mode", c.mode, default_mode()));
    TRY(take(v, "local_port", c.local_port, 8788));
    const Json* section = nullptr;
    TRY(take_object(v, "remote", section));
    c.remote = section ? TRY(remote_from(*section)) : RemoteBridge{};
    TRY(take_object(v, "pelunox", section));
    c.pelunox = section ? TRY(pelunox_from(*section)) : PelunoxBridge{};
    TRY(take(v, "system_id", c.system_id, ""));
    TRY(take(v, "device_name", c.device_name, ""));
    TRY(take_object(v, "share", section));
    c.share = section ? TRY(share_from(*section)) : ShareConfig{};
    TRY(take(v, "local_token", c.local_token, ""));
    return c;
}

Json BridgeConfig::to_json() const
{
    Json r = Json::object();
    r["host"] = remote.host;
    r["ssh_port"] = remote.ssh_port;
    r["ssh_user"] = remote.ssh_user;
    r["bridge_port"] = remote.bridge_port;
    r["manager_token"] = remote.manager_token;
    r["service"] = remote.service;
    r["deployed"] = remote.deployed;
    r["last_error"] = remote.last_error;
    r["endpoints"] = remote.endpoints;
    Json p = Json::object();
    p["enabled"] = pelunox.enabled;
    p["service"] = pelunox.service;
    p["manager_token"] = pelunox.manager_token;
    p["url"] = pelunox.url;
    p["logged_in"] = pelunox.logged_in;
    p["last_error"] = pelunox.last_error;
    p["mobile_service"] = pelunox.mobile_service;
    p["mobile_manager_token"] = pelunox.mobile_manager_token;
    p["manager_mobile_service"] = pelunox.manager_mobile_service;
    p["manager_mobile_token"] = pelunox.manager_mobile_token;
    Json s = Json::object();
    s["enabled"] = share.enabled;
    s["name"] = share.name;
    s["key"] = share.key;
    s["api_secret"] = share.api_secret;
    Json out = Json::object();
    out["mode"] = mode;
    out["local_port"] = local_port;
    out["remote"] = std::move(r);
    out["pelunox"] = std::move(p);
    out["system_id"] = system_id;
    out["device_name"] = device_name;
    out["share"] = std::move(s);
    // Written once the manager has run a relay of its own on this machine.
    if (!local_token.empty())
        out["local_token"] = local_token;
    return out;
}

BridgeConfig BridgeConfig::load(const fs::path& data_dir)
{
    fs::path file = path(data_dir);
    auto read = read_file(file);
    if (read)
        return read->value_or(defaults());
    // Set aside under the lock, after a second look: a writer may have
    // replaced the file meanwhile.
    auto lock = stores::FileLock::acquire(file);
    if (!lock)
        return defaults();
    return load_locked(file);
}

Result<void> BridgeConfig::save(const fs::path& data_dir) const
{
    fs::path file = path(data_dir);
    auto lock = TRY(stores::FileLock::acquire(file));
    return write_locked(*this, file);
}

Result<BridgeConfig> BridgeConfig::update(const fs::path& data_dir, const std::function<void(BridgeConfig&)>& change)
{
    fs::path file = path(data_dir);
    auto lock = TRY(stores::FileLock::acquire(file));
    BridgeConfig cfg = load_locked(file);
    change(cfg);
    TRY(write_locked(cfg, file));
    return cfg;
}

std::optional<std::string> BridgeConfig::bridge_url() const
{
    if (mode != "remote")
        return fmt::format("ws://127.0.0.1:{}", local_port);
    if (pelunox.enabled && !pelunox.url.empty())
        return strip_trailing_slashes(pelunox.url);
    if (remote.deployed && !remote.host.empty())
        return fmt::format("ws://{}:{}", remote.host, remote.bridge_port);
    return std::nullopt;
}

std::string BridgeConfig::entry_url() const
{
    std::string local = fmt::format("http://127.0.0.1:{}", local_port);
    if (mode != "remote")
        return local;
    if (pelunox.enabled && !pelunox.url.empty()) {
        std::string url = strip_trailing_slashes(std::string(unicode_trim(pelunox.url)));
        if (url.starts_with("wss://"))
            return "https://" + url.substr(6);
        if (url.starts_with("ws://"))
            return "http://" + url.substr(5);
        return url;
    }
    if (remote.deployed && !remote.host.empty())
        return fmt::format("http://{}:{}", remote.host, remote.bridge_port);
    return local;
}

std::string BridgeConfig::service() const
{
    if (pelunox.enabled && !pelunox.service.empty())
        return pelunox.service;
    if (!remote.service.empty())
        return remote.service;
    return "pelunox";
}

std::string BridgeConfig::manager_token() const
{
    if (pelunox.enabled && !pelunox.manager_token.empty())
        return pelunox.manager_token;
    return remote.manager_token;
}

std::string BridgeConfig::display_device_name() const
{
    if (auto name = unicode_trim(device_name); !name.empty())
        return std::string(name);
    if (auto name = unicode_trim(share.name); !name.empty())
        return std::string(name);
    return service();
}

}  // namespace pelunox::bridge_config
