#include "ssh_deploy/deploy.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::ssh_deploy {

namespace {

using namespace std::chrono_literals;

constexpr auto kInstallIdle = 60s;
constexpr auto kCommandIdle = 30s;
constexpr auto kHealthIdle = 20s;

// A value in double quotes as systemd's environment files read it.
std::string env_file_value(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The script's fixed part. It expects PORT to be set and reads the lines
// of the environment file (the manager token among them) from its standard
// input, never from its command line; the
// remote paths come from the server itself, so the unit lines built from
// them are escaped there for systemd (quotes and backslashes, "%"
// specifiers, "$" expansion).
constexpr std::string_view kScriptBody = R"sh(umask 077
if [ "$(id -u)" = 0 ]; then
  SYS=1; BIN_DIR=/opt/pelunox-bridge; UNIT_DIR=/etc/systemd/system; WANTED=multi-user.target
else
  SYS=0; BIN_DIR="$HOME/.pelunox-bridge"; UNIT_DIR="$HOME/.config/systemd/user"; WANTED=default.target
fi
UNIT=pelunox-bridge.service
mkdir -p "$BIN_DIR"
systemctl stop pelunox-bridge >/dev/null 2>&1 || true
systemctl disable pelunox-bridge >/dev/null 2>&1 || true
if [ "$SYS" = 0 ]; then
  systemctl --user stop pelunox-bridge >/dev/null 2>&1 || true
  systemctl --user disable pelunox-bridge >/dev/null 2>&1 || true
  mkdir -p "$UNIT_DIR"
fi
ENV_FILE="$BIN_DIR/pelunox-bridge.env"
cat > "$ENV_FILE"
chmod 600 "$ENV_FILE"
EXEC_LINE=$(printf '%s' "$BIN_DIR/pelunox-bridge" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' -e 's/\$/$$/g')
ENV_FILE_LINE=$(printf '%s' "$ENV_FILE" | sed -e 's/%/%%/g')
{
  printf '%s\n' '[Unit]' 'Description=PeluNox remote bridge relay' 'After=network-online.target' 'Wants=network-online.target' ''
  printf '%s\n' '[Service]' 'Type=simple' "ExecStart=\"$EXEC_LINE\"" "Environment=PNX_BRIDGE_BIND=0.0.0.0:$PORT" "EnvironmentFile=$ENV_FILE_LINE" 'Restart=always' 'RestartSec=3' 'LimitNOFILE=65536' ''
  printf '%s\n' '[Install]' "WantedBy=$WANTED"
} > "$UNIT_DIR/$UNIT"
chmod 600 "$UNIT_DIR/$UNIT"
if [ "$SYS" = 1 ]; then
  systemctl daemon-reload
  systemctl enable pelunox-bridge >/dev/null 2>&1 || true
else
  XDG_RUNTIME_DIR="/run/user/$(id -u)"; export XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR" >/dev/null 2>&1 || true
  systemctl --user daemon-reload
  systemctl --user enable pelunox-bridge >/dev/null 2>&1 || true
  loginctl enable-linger "$(id -un)" >/dev/null 2>&1 || true
  systemctl --user restart pelunox-bridge >/dev/null 2>&1 || systemctl --user start pelunox-bridge >/dev/null 2>&1 || true
fi
printf 'BIN_DIR=%s\n' "$BIN_DIR"
printf 'SYS=%s\n' "$SYS"
)sh";

std::string scope_systemctl(const InstallLayout& layout)
{
    return layout.system_scope ? "systemctl" : "systemctl --user";
}

// A probe whose SSH step fails counts as an unhealthy answer.
bool healthy(const SshTarget& target, uint16_t bridge_port)
{
    auto out = ssh_exec(target, fmt::format("curl -fsS http://127.0.0.1:{}/healthz || true", bridge_port), kHealthIdle);
    return out && out->find(R"("ok":true)") != std::string::npos;
}

}  // namespace

std::string install_script(uint16_t bridge_port)
{
    return fmt::format("set -e\nPORT={}\n{}", bridge_port, kScriptBody);
}

std::string environment_file(std::string_view manager_token, std::string_view service)
{
    return "PNX_BRIDGE_MANAGER_TOKEN=" + env_file_value(manager_token) + "\n" + "PNX_BRIDGE_SERVICE=" +
           env_file_value(service) + "\n";
}

InstallLayout read_install_output(std::string_view output)
{
    InstallLayout layout;
    size_t at = 0;
    while (at <= output.size()) {
        size_t end = output.find('\n', at);
        std::string_view line = output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with("BIN_DIR=")) {
            std::string_view dir = unicode_trim(line.substr(8));
            // Only an absolute path can name the program folder; anything
            // else (a login banner's stray line, say) is not ours.
            if (dir.starts_with('/'))
                layout.bin_dir = std::string(dir);
        } else if (line.starts_with("SYS=")) {
            layout.system_scope = unicode_trim(line.substr(4)) == "1";
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return layout;
}

Result<Deployed> deploy(const SshTarget& target, std::string_view program, uint16_t bridge_port,
                        std::string_view manager_token, std::string_view service, const HealthSchedule& health)
{
    std::string output = TRY(ssh_exec(target, install_script(bridge_port), kInstallIdle,
                                      environment_file(manager_token, service)));
    InstallLayout layout = read_install_output(output);

    auto bin_dir = shell_quoted(layout.bin_dir);
    if (!bin_dir)
        return fail("the server's install folder holds a NUL byte");
    TRY(ssh_exec(target, "mkdir -p " + *bin_dir, kCommandIdle));
    TRY(ssh_upload(target, program, layout.bin_dir + "/pelunox-bridge"));
    std::string sctl = scope_systemctl(layout);
    TRY(ssh_exec(target, sctl + " restart pelunox-bridge || " + sctl + " start pelunox-bridge", kCommandIdle));

    for (int attempt = 0; attempt < health.attempts; ++attempt) {
        if (healthy(target, bridge_port))
            return Deployed{target.host, bridge_port};
        std::this_thread::sleep_for(health.interval);
    }
    return fail(fmt::format("bridge deployed but /healthz not reporting ok on {}:{}", target.host, bridge_port));
}

}  // namespace pelunox::ssh_deploy
