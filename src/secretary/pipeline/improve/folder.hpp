#pragma once
// An app's learned skill folder ("webapp-" and the app id in its company's
// skills folder): where it is, its git checkpoints, the document that
// adapter.json starts from, the record of what one run changed in it so
// that exactly that can be undone, and the lock that serialises the runs
// that change one app's folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::improve {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// "webapp-" followed by the app id.
std::string skill_name_for(std::string_view app_id);

// The company's skills folder joined with the skill name (not created).
fs::path skill_dir(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id);

// Creates the folder with its parents and commits its whole content; the
// id of the commit that holds the folder's state (the latest one when
// nothing changed), or none when the folder or the commit failed. The model
// can write the folder: the commit is made by the git engine inside the
// model's confinement, in the folder opened once and found to be the
// skill's own, and a folder that is not (a link at its name) gets none.
std::optional<std::string> checkpoint_skill_dir(const fs::path& folder, std::string_view message);

// Puts the folder back exactly as the checkpoint recorded it: changed files
// get their recorded content, files added since are deleted (ignored files
// and ".git" stay); none does nothing. Failures are not reported. Done as
// the checkpoint is, in the skill's own folder or not at all.
void restore_skill_dir(const fs::path& folder, const std::optional<std::string>& checkpoint);

// The document adapter.json starts from: format 1, platform (slug = app
// id, home = url, family = kind or "other", api_hosts = []), empty
// identity, monitors and interfaces.
Json adapter_skeleton(const WebApp& app);

// adapter.json of the folder as an ordered document: the skeleton when the
// file is missing or is not JSON; an error when it exists and cannot be
// read.
Result<Json> load_adapter_document(const fs::path& folder, const WebApp& app);

// Whether `name` may name a file of the skill: ^[a-z0-9_]+$.
bool is_safe_action_name(std::string_view name);

// What one run wrote into a skill folder, with what each file held before
// (or that it did not exist), so that a run can undo exactly its own
// changes, also without a git checkpoint. Paths are relative to the folder
// and must stay inside it.
class SkillFolderEdits {
public:
    explicit SkillFolderEdits(fs::path folder);

    const fs::path& folder() const { return folder_; }

    // The absolute path of `relative` inside the folder; an error when it
    // would leave the folder.
    Result<fs::path> inside(std::string_view relative) const;

    // Keeps the file's earlier state, then replaces it atomically (parent
    // folders are created).
    Result<void> write(std::string_view relative, std::string_view text);
    // Keeps the file's earlier state, then deletes it; a missing file is no
    // error.
    Result<void> remove(std::string_view relative);

    // A point to undo back to.
    std::size_t mark() const { return steps_.size(); }
    // Undoes the changes made after `mark`, newest first: replaced files
    // get their earlier content back, added files are deleted.
    void rollback_to(std::size_t mark);
    void rollback() { rollback_to(0); }

    // Whether the run wrote (or deleted) this file since `mark`.
    bool changed_since(std::size_t mark, std::string_view relative) const;

private:
    struct Step {
        std::string relative;
        std::optional<std::string> before;  // none: the file did not exist
    };
    Result<Step> remember(std::string_view relative) const;

    fs::path folder_;
    std::vector<Step> steps_;
};

// The lock of one app's skill folder in the manager's application, taken by
// a run that changes it (a skill generation, an improvement) for its whole
// length; the manager must outlive the guard (a run holds its application).
Awaitable<AsyncMutex::Guard> lock_skill_folder(std::shared_ptr<SecretaryManager> manager, std::string company_id,
                                               std::string app_id);

}  // namespace pelunox::secretary::improve
