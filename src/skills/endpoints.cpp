#include "skills/endpoints.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

struct RegistryHold {
    std::mutex mutex;
    EmbeddedRegistry servers;
};

RegistryHold& registry_hold()
{
    // Keyed by the absolute skills folder: a server per folder, whichever manager started it.
    static RegistryHold hold;
    return hold;
}

}  // namespace

fs::path endpoints_dir(const fs::path& skill_dir)
{
    return skill_dir / "server" / "endpoints";
}

std::vector<std::string> endpoint_names(const fs::path& skill_dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(endpoints_dir(skill_dir), ec);
    if (ec)
        return names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path& p = it->path();
        std::string file = p.filename().string();
        // ".js" alone has no extension; "x.JS" is not a script.
        if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".js") != 0)
            continue;
        std::string stem = file.substr(0, file.size() - 3);
        if (!utf8_well_formed(stem))
            continue;
        names.push_back(std::move(stem));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_endpoints(const fs::path& skill_dir)
{
    return !endpoint_names(skill_dir).empty();
}

std::string embedded_key(const fs::path& skill_dir, const std::string& name)
{
    return skill_dir.parent_path().string() + '\n' + name;
}

void with_embedded_registry(const std::function<void(EmbeddedRegistry&)>& action)
{
    auto& hold = registry_hold();
    std::lock_guard lock(hold.mutex);
    action(hold.servers);
}

void register_embedded(const std::string& name, EmbeddedServer server)
{
    with_embedded_registry([&](EmbeddedRegistry& r) { r.insert_or_assign(name, std::move(server)); });
}

std::optional<std::string> embedded_running_url(const std::string& name)
{
    std::optional<std::string> url;
    with_embedded_registry([&](EmbeddedRegistry& r) {
        auto it = r.find(name);
        if (it != r.end() && !(it->second.ended && it->second.ended()))
            url = loopback_url(it->second.port);
    });
    return url;
}

void embedded_stop(const std::string& name)
{
    EmbeddedServer taken;
    bool found = false;
    with_embedded_registry([&](EmbeddedRegistry& r) {
        auto it = r.find(name);
        if (it == r.end())
            return;
        taken = std::move(it->second);
        r.erase(it);
        found = true;
    });
    if (found && taken.abort)
        taken.abort();
}

std::string loopback_url(uint16_t port)
{
    return fmt::format("http://127.0.0.1:{}", port);
}

}  // namespace pelunox::skills
