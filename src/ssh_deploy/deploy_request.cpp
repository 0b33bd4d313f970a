#include "ssh_deploy/deploy_request.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "ssh_deploy/binary.hpp"

namespace pelunox::ssh_deploy {

namespace fs = std::filesystem;

namespace {

// Held for the whole of a deployment: a second request meanwhile is
// refused rather than racing the first on the same server and bridge.json.
std::mutex g_deploy_mu;

struct DeployRequest {
    std::string host;
    std::string ssh_user;
    std::string ssh_password;
    uint16_t ssh_port = 22;
    uint16_t bridge_port = 8788;
};

Json failure(std::string_view message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = message;
    return out;
}

std::string text_field(const Json& body, const char* key)
{
    if (body.is_object())
        if (auto it = body.find(key); it != body.end() && it->is_string())
            return it->get<std::string>();
    return {};
}

// A non-negative JSON integer, else the default; one above 65535 is an
// error rather than a port cut down to 16 bits.
Result<uint16_t> port_field(const Json& body, const char* key, uint16_t fallback)
{
    if (!body.is_object())
        return fallback;
    auto it = body.find(key);
    if (it == body.end())
        return fallback;
    std::optional<uint64_t> value;
    if (it->is_number_unsigned())
        value = it->get<uint64_t>();
    else if (it->is_number_integer() && it->get<int64_t>() >= 0)
        value = static_cast<uint64_t>(it->get<int64_t>());
    if (!value)
        return fallback;
    if (*value > 65535)
        return fail(fmt::format("{} must be a port number from 0 to 65535", key));
    return static_cast<uint16_t>(*value);
}

Result<DeployRequest> read_request(const Json& body)
{
    DeployRequest r;
    r.host = text_field(body, "host");
    r.ssh_user = text_field(body, "ssh_user");
    r.ssh_password = text_field(body, "ssh_password");
    if (r.host.empty() || r.ssh_user.empty() || r.ssh_password.empty())
        return fail("host, ssh_user and ssh_password are required");
    r.ssh_port = TRY(port_field(body, "ssh_port", 22));
    r.bridge_port = TRY(port_field(body, "bridge_port", 8788));
    return r;
}

Result<std::string> read_program(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("read bridge binary: " + std::error_code(errno, std::generic_category()).message());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail("read bridge binary: " + std::error_code(errno, std::generic_category()).message());
    return bytes;
}

// The changes every outcome of the remote steps records.
void apply_request(bridge_config::BridgeConfig& cfg, const DeployRequest& r, const std::string& token)
{
    cfg.remote.host = r.host;
    cfg.remote.ssh_user = r.ssh_user;
    cfg.remote.ssh_port = r.ssh_port;
    cfg.remote.bridge_port = r.bridge_port;
    cfg.remote.manager_token = token;
    cfg.mode = "remote";
    cfg.pelunox.enabled = false;
}

}  // namespace

Json DeployResult::to_json() const
{
    Json out = Json::object();
    out["ok"] = ok;
    out["host"] = host;
    out["port"] = port;
    out["bridge_url"] = bridge_url;
    out["entry_url"] = entry_url;
    out["message"] = message;
    out["binary_source"] = binary_source;
    return out;
}

fs::path known_hosts_path(const fs::path& data_dir) { return data_dir / "config" / "known_hosts"; }

Json deploy_relay(const fs::path& data_dir, const Json& body, const std::function<void()>& wake,
                  const HealthSchedule& health)
{
    auto request = read_request(body);
    if (!request)
        return failure(request.error().message());
    std::unique_lock slot(g_deploy_mu, std::try_to_lock);
    if (!slot.owns_lock())
        return failure("a relay deployment is already running; wait for it to finish");

    auto binary = resolve_bridge_binary();
    if (!binary)
        return failure(binary.error().message());
    auto program = read_program(*binary);
    if (!program)
        return failure(program.error().message());

    // The service name and token as the changed configuration gives them;
    // nothing is saved before the remote steps have run.
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    std::string token = cfg.remote.manager_token.empty() ? bridge_config::generate_token() : cfg.remote.manager_token;
    apply_request(cfg, *request, token);
    std::string service = cfg.service();

    SshTarget target{cfg.remote.host, request->ssh_port, request->ssh_user, request->ssh_password,
                     known_hosts_path(data_dir)};
    auto deployed = deploy(target, *program, request->bridge_port, token, service, health);

    // The deployment took minutes: its changes go onto the file as it is
    // now, so that other settings saved meanwhile are kept.
    auto saved = bridge_config::BridgeConfig::update(data_dir, [&](bridge_config::BridgeConfig& now) {
        apply_request(now, *request, token);
        now.remote.deployed = deployed.has_value();
        now.remote.last_error = deployed ? std::string() : deployed.error().message();
    });
    if (!deployed)
        return failure(deployed.error().message());
    if (!saved)
        return failure("the relay was deployed, but bridge.json could not be saved: " + saved.error().to_string());
    if (wake)
        wake();

    DeployResult result;
    result.host = cfg.remote.host;
    result.port = deployed->bridge_port;
    result.bridge_url = fmt::format("ws://{}:{}", result.host, result.port);
    result.entry_url = fmt::format("http://{}:{}", result.host, result.port);
    Json out = Json::object();
    out["ok"] = true;
    out["result"] = result.to_json();
    return out;
}

}  // namespace pelunox::ssh_deploy
