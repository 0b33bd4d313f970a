/*
 * Keeps the catalogue of skills in memory and its lasting part in state.json. load scans the main
 * folder and then the extra ones, and merges what it finds with the states in memory or, for new
 * names, on disk. The methods that change a state do so under skills_mutex, release it, and then
 * call save_state, which writes a fresh copy of every state. Readers work on copies, so disk
 * access and process checks happen without the lock. Where both locks are needed, save_mutex comes
 * before skills_mutex.
 */
#include "skills/skill_manager.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/company_ids.hpp"
#include "platform/launch.hpp"
#include "skills/skill_manager_inner.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

constexpr size_t kOverviewSkills = 20;
constexpr size_t kOverviewDescriptionChars = 200;

// The stored states of "state.json"; a file that cannot be read or holds a
// bad entry is set aside and read as none.
std::map<std::string, SkillState> read_stored_states(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text) {
        // Only a failed read sets the file aside. A file that is simply not there arrives as a
        // successful but empty result below and means no stored states.
        stores::set_aside_corrupt(path, text.error().to_string());
        return {};
    }
    if (!*text)
        return {};
    auto map = stores::parse_json_map<SkillState>(**text);
    if (!map) {
        stores::set_aside_corrupt(path, map.error().to_string());
        return {};
    }
    return std::move(*map);
}

// Tests the end of the folder's name, so "pdf.disabled" is passed over and "pdf.disabled.old" is
// not.
bool folder_disabled(const fs::path& p)
{
    std::string name = p.filename().string();
    constexpr std::string_view suffix = ".disabled";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Joins the lines with single spaces, dropping one '\r' before each break: "a\r\nb" becomes "a b".
// A blank line in between still adds its own space. The limit counts characters, not bytes, and
// the "..." comes on top of it, so a text of 201 characters ends as 200 plus the dots.
std::string one_line_description(std::string_view description)
{
    std::string_view text = unicode_trim(description);
    std::string joined;
    size_t start = 0;
    bool first = true;
    // With <= an empty text gets one pass and gives "". The loop ends because the last line sets
    // start to size + 1.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!first)
            joined += ' ';
        joined += line;
        first = false;
        start = end + 1;
    }
    if (utf8_char_count(joined) > kOverviewDescriptionChars)
        joined = utf8_first_chars(joined, kOverviewDescriptionChars) + "...";
    return joined;
}

// Compares bytes, so upper case sorts before lower case: "Zip" comes before "pdf".
std::vector<Skill> sorted_by_name(std::vector<Skill> skills)
{
    std::stable_sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
    return skills;
}

}  // namespace

// Ids that normalize to "default" share the folder that for_data_dir uses; the others get a
// sibling folder named after the sanitized id.
std::string skills_subdir_for(std::string_view company_id)
{
    if (models::normalize_company_id(company_id) == "default")
        return "config/ai/skills";
    return "config/ai/skills-" + models::sanitize_company_id(company_id);
}

// Success means that xdg-open was started, not that a window appeared.
Result<void> open_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // This call resets ec, so a failed create_directories is not reported by itself. If the folder
    // cannot be resolved, the path is passed on as given.
    fs::path shown = fs::canonical(folder, ec);
    if (ec)
        shown = folder;
    auto started = platform::spawn_detached({"xdg-open", shown.string()});
    if (!started)
        return fail(fmt::format("failed to launch xdg-open: {}", started.error().message()));
    return ok();
}

SkillManager::SkillManager(fs::path dir, std::shared_ptr<Inner> inner) : dir_(std::move(dir)), inner_(std::move(inner))
{
}

SkillManager SkillManager::for_data_dir(const fs::path& data_dir)
{
    return with_dir(data_dir / "config" / "ai" / "skills");
}

SkillManager SkillManager::for_company(const fs::path& data_dir, std::string_view company_id)
{
    return with_dir(data_dir / fs::path(skills_subdir_for(company_id)));
}

// A folder that could not be created is no error here: the scan finds nothing and the manager
// starts out empty. The state file always lies in this main folder, also for skills found in extra
// ones.
SkillManager SkillManager::with_dir(const fs::path& skills_dir)
{
    (void)stores::create_private_dir(skills_dir);
    auto inner = std::make_shared<Inner>();
    inner->state_path = skills_dir / "state.json";
    SkillManager m(skills_dir, std::move(inner));
    m.load(/*first=*/true);
    return m;
}

void SkillManager::add_extra_dir(const fs::path& folder)
{
    extra_dirs_.push_back(folder);
    reload();
}

const fs::path& SkillManager::state_path() const
{
    return inner_->state_path;
}

// Skills are keyed by the name parse_skill gives them, not by folder, and the first one found
// under a name stays. Scanning the main folder first therefore lets it win over the extra folders.
// Within one folder the iteration order is unspecified, so it does not fix which of two equal
// names is kept.
void SkillManager::discover_dir(const fs::path& folder, std::map<std::string, Skill>& into)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        // A link in the skills' folder is no skill: the folder is the
        // model's to write, and what a link leads to is not.
        if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec) || folder_disabled(it->path()))
            continue;
        if (!fs::is_regular_file(it->path() / "SKILL.md", entry_ec))
            continue;
        auto skill = parse_skill(it->path());
        if (!skill || into.contains(skill->name))
            continue;
        // The key needs its own copy, because the record moved in beside it keeps its name.
        std::string name = skill->name;
        into.emplace(std::move(name), std::move(*skill));
    }
}

void SkillManager::reload() const
{
    load(/*first=*/false);
}

// Scanning and reading the file happen before the lock is taken, so slow disks do not hold up
// other callers. A skill whose folder is gone drops out of the map, and the next save writes the
// file without it.
void SkillManager::load(bool first) const
{
    std::map<std::string, Skill> found;
    discover_dir(dir_, found);
    for (const auto& extra : extra_dirs_)
        discover_dir(extra, found);
    auto stored = read_stored_states(inner_->state_path);

    bool interrupted = false;
    {
        // Merge and swap under one hold: a state changed in memory since the
        // scan began is the newest and is kept.
        std::lock_guard lock(inner_->skills_mutex);
        for (auto& [name, skill] : found) {
            auto current = inner_->skills.find(name);
            // For a known name the fresh record supplies what the folder declares, while state,
            // log and process id carry over. The stored state is not consulted, as it can be older
            // than the one in memory.
            if (current != inner_->skills.end()) {
                skill.state = current->second.state;
                skill.setup_log = current->second.setup_log;
                skill.pid = current->second.pid;
                continue;
            }
            if (auto s = stored.find(name); s != stored.end())
                skill.state = s->second;
            if (skill.state.status.empty())
                skill.state.status = kStatusDiscovered;
            // A setup cannot still run when this process first loads the
            // folder: it was cut short by the end of an earlier process.
            if (first && skill.state.status == kStatusInstalling) {
                skill.state.status = kStatusError;
                skill.state.error = "setup interrupted";
                skill.state.updated_at = stores::now_iso();
                interrupted = true;
            }
        }
        inner_->skills = std::move(found);
    }
    // Has to wait until the block above has released skills_mutex, since save_state takes
    // save_mutex first and then skills_mutex itself.
    if (interrupted)
        (void)save_state();  // a failed write leaves the old file; reported there
}

// A hit is answered from memory, even if the folder has changed since the last scan. A miss
// rescans every folder once, so a skill just added is found without an explicit reload, and an
// unknown name costs a full scan.
std::optional<Skill> SkillManager::get(const std::string& name) const
{
    {
        std::lock_guard lock(inner_->skills_mutex);
        if (auto it = inner_->skills.find(name); it != inner_->skills.end())
            return it->second;
    }
    reload();
    std::lock_guard lock(inner_->skills_mutex);
    if (auto it = inner_->skills.find(name); it != inner_->skills.end())
        return it->second;
    return std::nullopt;
}

std::vector<Skill> SkillManager::snapshot() const
{
    std::vector<Skill> out;
    std::lock_guard lock(inner_->skills_mutex);
    out.reserve(inner_->skills.size());
    for (const auto& [name, skill] : inner_->skills)
        out.push_back(skill);
    return out;
}

Json SkillManager::list_json() const
{
    Json out = Json::array();
    for (const auto& skill : sorted_by_name(snapshot())) {
        std::optional<bool> alive;
        // Without a recorded process id there is nothing to ask, and alive stays empty.
        if (skill.pid)
            alive = child_alive(skill.name);
        out.push_back(skill.to_json(alive));
    }
    return out;
}

// With 23 skills it lists the first 20 by name and ends with "+3 more skills". With none, the
// heading stands alone.
std::string SkillManager::skill_overview_text() const
{
    auto skills = sorted_by_name(snapshot());
    std::string out = "\n=== INSTALLED SKILLS ===\n";
    for (size_t i = 0; i < skills.size() && i < kOverviewSkills; ++i)
        out += fmt::format("\n- {}: {}", skills[i].name, one_line_description(skills[i].description));
    if (skills.size() > kOverviewSkills)
        out += fmt::format("\n- +{} more skills", skills.size() - kOverviewSkills);
    return out;
}

// The given error replaces the old one, so passing none clears it. An unknown name changes
// nothing, though the file is still written.
void SkillManager::set_status(const std::string& name, std::string_view status, std::optional<std::string> error)
{
    {
        std::lock_guard lock(inner_->skills_mutex);
        if (auto it = inner_->skills.find(name); it != inner_->skills.end()) {
            it->second.state.status = std::string(status);
            it->second.state.error = std::move(error);
            it->second.state.updated_at = stores::now_iso();
        }
    }
    (void)save_state();  // reported on standard error by save_state
}

// Neither begin_install nor set_status clears setup_done, so it stays true through a later setup,
// even one that fails.
void SkillManager::mark_installed(const std::string& name)
{
    {
        std::lock_guard lock(inner_->skills_mutex);
        if (auto it = inner_->skills.find(name); it != inner_->skills.end()) {
            it->second.state.status = std::string(kStatusInstalled);
            it->second.state.error.reset();
            it->second.state.setup_done = true;
            it->second.state.updated_at = stores::now_iso();
        }
    }
    (void)save_state();  // reported on standard error by save_state
}

// The port goes into state.json, but the process id lives only in memory and is unknown after a
// restart. Port 0 with no id clears the server.
void SkillManager::set_server(const std::string& name, uint16_t port, std::optional<uint32_t> pid)
{
    {
        std::lock_guard lock(inner_->skills_mutex);
        if (auto it = inner_->skills.find(name); it != inner_->skills.end()) {
            it->second.state.port = port;
            it->second.pid = pid;
            it->second.state.updated_at = stores::now_iso();
        }
    }
    (void)save_state();  // reported on standard error by save_state
}

// Log lines stay in memory and are not saved. Past the limit the oldest go first, so the end of a
// long setup stays readable.
void SkillManager::push_setup_log(const std::string& name, std::string line)
{
    std::lock_guard lock(inner_->skills_mutex);
    auto it = inner_->skills.find(name);
    if (it == inner_->skills.end())
        return;
    auto& log = it->second.setup_log;
    log.push_back(std::move(line));
    if (log.size() > kSetupLogLines)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - kSetupLogLines));
}

// Checking and marking happen under one hold of the lock, so of two callers at the same time just
// one gets true. That caller must end the setup with mark_installed or set_status; otherwise the
// skill stays "installing" and further calls are refused. False also covers an unknown name, as no
// rescan is made here.
bool SkillManager::begin_install(const std::string& name)
{
    {
        std::lock_guard lock(inner_->skills_mutex);
        auto it = inner_->skills.find(name);
        if (it == inner_->skills.end() || it->second.state.status == kStatusInstalling)
            return false;
        it->second.state.status = std::string(kStatusInstalling);
        it->second.state.error.reset();
        it->second.state.updated_at = stores::now_iso();
        it->second.setup_log.clear();
    }
    (void)save_state();  // reported on standard error by save_state
    return true;
}

// save_mutex is held from the copy to the end of the write. Otherwise a slow writer with an older
// copy could finish last and overwrite a newer state. skills_mutex is held just for the copy, so
// readers do not wait for the disk.
Result<void> SkillManager::save_state() const
{
    std::lock_guard saving(inner_->save_mutex);
    std::map<std::string, SkillState> states;
    {
        std::lock_guard lock(inner_->skills_mutex);
        for (const auto& [name, skill] : inner_->skills)
            states.emplace(name, skill.state);
    }
    auto saved = stores::save_json_map(inner_->state_path, states);
    if (!saved)
        log::warn("skills",
                  fmt::format("could not write {}: {}", inner_->state_path.string(), saved.error().to_string()));
    return saved;
}

}  // namespace pelunox::skills
