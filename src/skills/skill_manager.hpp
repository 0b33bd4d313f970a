#pragma once
// The catalogue of one skills folder: the skill records found in it (by
// name), their persisted state in the folder's "state.json", the in-memory
// setup log of each skill, and the external server processes started for
// skills (the child table). A SkillManager is a small handle; copies share
// one catalogue.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "platform/process.hpp"
#include "skills/skill.hpp"

namespace pelunox::skills {

// The newest setup-log lines kept per skill.
inline constexpr size_t kSetupLogLines = 300;

// How long an external server started for a skill has to answer before its
// start counts as failed, unless its catalogue sets another.
inline constexpr std::chrono::milliseconds kExternalReadyWait{15000};

// The skills folder of a company relative to the data directory:
// "config/ai/skills" for the default company, else "config/ai/skills-" and
// the sanitised id.
std::string skills_subdir_for(std::string_view company_id);

// Shows a folder in the desktop's file manager (created first when missing).
Result<void> open_folder(const std::filesystem::path& folder);

class SkillManager {
public:
    // Managers over a folder; each creates the folder and loads it.
    static SkillManager for_data_dir(const std::filesystem::path& data_dir);
    static SkillManager for_company(const std::filesystem::path& data_dir, std::string_view company_id);
    static SkillManager with_dir(const std::filesystem::path& skills_dir);

    const std::filesystem::path& dir() const { return dir_; }
    const std::vector<std::filesystem::path>& extra_dirs() const { return extra_dirs_; }
    // Further folders scanned after dir() (this handle only); reloads.
    void add_extra_dir(const std::filesystem::path& folder);
    const std::filesystem::path& state_path() const;

    // ---- catalogue ----
    // Rebuilds the catalogue from the folders; states changed in memory while
    // the folders were scanned are kept.
    void reload() const;
    // Adds the skills of one folder to the map; the first folder found with a
    // name wins. Folders whose name ends in ".disabled" are left out.
    static void discover_dir(const std::filesystem::path& folder, std::map<std::string, Skill>& into);
    // A copy of the named skill; a name not in memory reloads once.
    std::optional<Skill> get(const std::string& name) const;
    std::vector<Skill> snapshot() const;
    // Skill::to_json of every skill, sorted by name.
    Json list_json() const;
    // The installed-skills block of a prompt.
    std::string skill_overview_text() const;

    // ---- state changes (a name not in memory changes nothing; the state
    // file is written all the same) ----
    void set_status(const std::string& name, std::string_view status, std::optional<std::string> error);
    void mark_installed(const std::string& name);
    void set_server(const std::string& name, uint16_t port, std::optional<uint32_t> pid);
    void push_setup_log(const std::string& name, std::string line);
    // Sets "installing" unless the skill is installing already, in one step;
    // false when the skill is missing or already installing.
    bool begin_install(const std::string& name);
    // Writes "state.json" from memory (one writer at a time, through a
    // temporary file). The error is the write's.
    Result<void> save_state() const;

    // ---- child table: external server processes ----
    // Keeps the process under the name; a process already kept under that
    // name is killed first.
    void store_child(const std::string& name, platform::Process child);
    // A process is kept under the name and has not exited.
    bool child_alive(const std::string& name) const;
    // Reaps the process kept under the name when it is that pid and has
    // exited: it leaves the table, its record goes and the skill's process
    // id is cleared. False when there was nothing to reap.
    bool reap_exited(const std::string& name, pid_t pid);
    // Removes the process, kills its tree and waits for it.
    void kill_child(const std::string& name);
    void kill_all_children();
    // Kills every child, stops every embedded server and clears the ports.
    void shutdown_all();
    // How long the external servers this catalogue starts have to answer;
    // a test shortens it on the catalogue it made. Read at each start.
    std::chrono::milliseconds external_ready_wait() const;
    void set_external_ready_wait(std::chrono::milliseconds wait);

    struct Inner;

private:
    SkillManager(std::filesystem::path dir, std::shared_ptr<Inner> inner);
    void load(bool first) const;

    std::filesystem::path dir_;
    std::vector<std::filesystem::path> extra_dirs_;
    std::shared_ptr<Inner> inner_;
};

}  // namespace pelunox::skills
