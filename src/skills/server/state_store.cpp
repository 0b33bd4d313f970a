#include "skills/server/state_store.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "stores/files.hpp"

namespace pelunox::skills::server {

namespace fs = std::filesystem;

namespace {

// One lock per state file, for the life of the process.
std::mutex& state_file_lock(const fs::path& path)
{
    static std::mutex table_mu;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(table_mu);
    auto& slot = locks[path.string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// A file name of its own for `name` directly inside the folder.
std::string safe_file_stem(std::string name)
{
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name.assign(1, '_');
    return name;
}

Json load_unlocked(const EndpointSkill& skill, const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) {
        fs::path legacy = skill.dir / "server" / "state.json";
        auto text = stores::read_text_file(legacy);
        if (text && *text) {
            if (stores::atomic_write_text(path, **text))
                fs::remove(legacy, ec);
        }
    }
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return Json::object();
    auto parsed = parse_json(**text);
    return parsed ? std::move(*parsed) : Json::object();
}

void save_unlocked(const EndpointSkill& skill, const fs::path& path, const Json& state)
{
    Json current = load_unlocked(skill, path);
    if (state.is_object() && current.is_object())
        for (const auto& [name, value] : state.items())
            current[name] = value;
    (void)stores::create_private_dir(path.parent_path());
    (void)stores::atomic_write_text(path, to_pretty_json(current));
}

// Removes `key`; the last member moves into its place.
void swap_remove(Json& object, std::string_view key)
{
    if (!object.contains(std::string(key)))
        return;
    Json out = Json::object();
    auto last = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it == last)
            break;
        if (it.key() == key)
            out[last.key()] = *last;
        else
            out[it.key()] = *it;
    }
    object = std::move(out);
}

}  // namespace

fs::path skill_state_path(const EndpointSkill& skill)
{
    fs::path base = skill.dir;
    fs::path up = skill.dir;
    int ancestors = 0;
    for (; ancestors < 3 && up.has_parent_path() && up.parent_path() != up; ++ancestors)
        up = up.parent_path();
    if (ancestors == 3)
        base = up;
    fs::path folder = base / "skill-state";
    std::string skills_folder = skill.skills_dir().filename().string();
    if (!skills_folder.empty() && skills_folder != "skills")
        folder /= safe_file_stem(skills_folder);
    return folder / (safe_file_stem(skill.name) + ".json");
}

Json skill_state_load(const EndpointSkill& skill)
{
    fs::path path = skill_state_path(skill);
    std::lock_guard guard(state_file_lock(path));
    return load_unlocked(skill, path);
}

void skill_state_save(const EndpointSkill& skill, const Json& state)
{
    fs::path path = skill_state_path(skill);
    std::lock_guard guard(state_file_lock(path));
    save_unlocked(skill, path, state);
}

void skill_state_set_namespaced(const EndpointSkill& skill, std::string_view ns, std::string_view key,
                                const Json& value)
{
    fs::path path = skill_state_path(skill);
    std::lock_guard guard(state_file_lock(path));
    Json state = load_unlocked(skill, path);
    if (state.is_object()) {
        Json& space = state[std::string(ns)];
        if (space.is_null())
            space = Json::object();
        if (space.is_object()) {
            if (value.is_null())
                swap_remove(space, key);
            else
                space[std::string(key)] = value;
        }
    }
    save_unlocked(skill, path, state);
}

}  // namespace pelunox::skills::server
