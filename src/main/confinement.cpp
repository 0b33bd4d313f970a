#include "main/confinement.hpp"

#include <string>
#include <vector>

#include "core/log.hpp"
#include "platform/confine.hpp"
#include "protect/protect.hpp"

namespace pelunox::main {

void confine_model_processes(const std::filesystem::path& data_dir, std::uint16_t port)
{
    platform::confine::Policy policy;
    policy.hidden.push_back(data_dir);
    if (auto key = protect::key_file_path())
        policy.hidden.push_back(key->parent_path());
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
    policy.ports.push_back(port);
    auto s = platform::confine::configure(policy);
    if (s.active)
        log::linef("confine", "the model's processes are confined (Landlock ABI {}): {} folders hidden, port {} closed",
                   s.landlock_abi, s.hidden.size(), port);
    else
        log::linef("confine", "the model's processes are not confined: {}", s.reason);
}

}  // namespace pelunox::main
