#pragma once
// One skill folder as a plain record: what its SKILL.md declares, the files
// that make up its setup and server, its web-app manifest, and the state the
// catalogue keeps for it ("state.json"). Skill::to_json is the one JSON view
// of a skill.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::skills {

// Life-cycle words of a skill.
inline constexpr std::string_view kStatusDiscovered = "discovered";
inline constexpr std::string_view kStatusInstalling = "installing";
inline constexpr std::string_view kStatusInstalled = "installed";
inline constexpr std::string_view kStatusError = "error";

struct SkillState {
    std::string status;
    std::optional<std::string> error;
    uint16_t port = 0;
    bool setup_done = false;
    std::string updated_at;

    Json to_json() const;
    // "status" is required; the other members have defaults.
    static Result<SkillState> from_json(const Json& value);
};

struct Skill {
    std::string name;
    std::string description;
    std::filesystem::path dir;
    std::string env;
    std::string version;
    std::optional<std::filesystem::path> setup;
    std::optional<std::filesystem::path> server;
    bool interactive = false;
    std::optional<WebAdapter> adapter;
    SkillState state;
    std::vector<std::string> setup_log;
    std::optional<uint32_t> pid;

    bool has_config() const;
    std::optional<std::filesystem::path> config_schema_path() const;
    // "config.values.json" as an object; {} when missing or not an object.
    Json config_values() const;
    std::filesystem::path env_dir() const;
    std::filesystem::path venv_python() const;
    // An external server entry, or endpoint scripts.
    bool has_server() const;
    // "http://127.0.0.1:<port>" when a port is recorded.
    std::optional<std::string> server_url() const;

    // The JSON view. `external_alive` says whether the recorded external
    // process still runs; without it a recorded process id counts as running.
    Json to_json(std::optional<bool> external_alive = std::nullopt) const;
};

// The record of a folder holding a SKILL.md; nothing when SKILL.md cannot be
// read as UTF-8 text.
std::optional<Skill> parse_skill(const std::filesystem::path& dir);

// "python", "node" or "none" from the files of a folder.
std::string detect_env(const std::filesystem::path& dir);

// A whole file as text; nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// A file of a skill's folder as text, by its path inside the folder; nothing
// when it cannot be read, and when it is not really inside the folder (a
// link on the way leads out of it): the skills' folders are the model's to
// write, and a link there could hand it any file the manager can read.
std::optional<std::string> read_skill_file(const std::filesystem::path& dir, std::string_view relative);
// The same file opened once for reading (close-on-exec, non-blocking), by a
// walk the kernel keeps beneath the folder; -1 and errno when it cannot be.
int open_skill_file(const std::filesystem::path& dir, std::string_view relative);
// The skill's folder itself held (a path handle), never a link to another:
// a name swapped for a link after this leads nowhere; -1 and errno when it
// cannot be.
int open_skill_folder(const std::filesystem::path& dir);
// A file of the folder held by open_skill_folder, opened for reading by a
// walk the kernel keeps beneath it; -1 and errno when it cannot be.
int open_skill_file_at(int folder, std::string_view relative);

}  // namespace pelunox::skills
