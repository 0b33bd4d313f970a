#include "main/confinement.hpp"

#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "bridge_config/config.hpp"
#include "core/log.hpp"
#include "platform/confine.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"

namespace pelunox::main {

void confine_model_processes(const std::filesystem::path& data_dir, std::uint16_t port)
{
    platform::confine::Policy policy;
    policy.hidden.push_back(data_dir);
    if (auto key = protect::key_file_path()) {
        policy.hidden.push_back(key->parent_path());
        // The key's folder (the API credential's too) is the user's alone.
        (void)stores::tighten_private_tree(key->parent_path());
    }
    // The skills' folders (one per company) stay reachable: the model runs
    // their commands and writes new skills there.
    policy.kept = [ai = data_dir / "config" / "ai"] {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(ai, ec)) {
            auto name = e.path().filename().string();
            std::error_code kind;
            if ((name == "skills" || name.starts_with("skills-")) && e.is_directory(kind))
                out.push_back(e.path());
        }
        return out;
    };
    // Every port the manager listens on: its own, the local relay's (one
    // set later is closed when the relay starts, see close_ports), and the
    // block its services take theirs from.
    policy.ports.push_back(port);
    policy.ports.push_back(bridge_config::BridgeConfig::load(data_dir).local_port);
    policy.port_range = platform::service_ports();
    // Built off the start: the first confined spawn waits for it.
    platform::confine::configure_later(policy, [](const platform::confine::Status& s) {
        if (s.active)
            log::linef("confine",
                       "the model's processes are confined (Landlock ABI {}): {} folders hidden, ports {} and {} to {} "
                       "closed",
                       s.landlock_abi, s.hidden.size(), fmt::join(s.ports, ", "), s.port_range.first,
                       s.port_range.last);
        else
            log::linef("confine", "the model's processes are not confined: {}", s.reason);
    });
}

}  // namespace pelunox::main
