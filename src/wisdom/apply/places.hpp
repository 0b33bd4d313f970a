#pragma once
// Where applying and reverting act: the rule file of a name in the rules
// folder, a company's skills folder, the company and memory of a proposal
// (from the session of its first evidence), the folder a deleted skill is
// moved to, and the plain file operations whose failures carry the
// operating system's text. Rule and skill names are single plain names, and
// stored paths are used only when they lie in the folder they belong to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "memory/memory_service.hpp"
#include "wisdom/records.hpp"
#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::apply {

namespace fs = std::filesystem;

// Refuses a name holding a path separator, "." or "..", or nothing.
Result<void> check_plain_name(std::string_view name);
// <rules folder>/<name>.md.
fs::path rule_path(std::string_view name);
// The path lies directly in the folder (compared after lexical cleaning).
bool directly_in(const fs::path& path, const fs::path& folder);

// The company of a session ("default" for the empty id or none found).
std::string company_of_session(const WisdomServices& svc, std::string_view session_id);
// The company of a proposal's first evidence session.
std::string company_of_evidence(const WisdomServices& svc, const std::vector<EvidenceRef>& evidence);
// The company of the proposal with this id, looked up under the store lock.
std::string company_of_proposal(const WisdomServices& svc, std::string_view proposal_id);

memory::MemoryService memory_svc(const WisdomServices& svc, const std::vector<EvidenceRef>& evidence);
memory::MemoryService memory_svc_for_revision(const WisdomServices& svc, std::string_view proposal_id);

// The folder around the SKILL.md of a skill revision; empty when none.
std::string skill_name_from_path(const Revision& r);
// Where apply moves the folder of a skill it deletes, so that reverting the
// delete can put every file back: <data>/ai/wisdom_deleted/<revision id>.
fs::path deleted_skill_folder(const WisdomServices& svc, std::string_view revision_id);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file_text(const fs::path& path);
Result<void> write_file_text(const fs::path& path, std::string_view text);
// A file of a skill's folder, which the model's processes may write: read
// beneath the folder (never through a link out of it), and written as a new
// file made in the folder, held open (never a link), then renamed over the
// name, so that a link there is replaced, not followed.
std::optional<std::string> read_skill_text(const fs::path& folder, std::string_view name);
Result<void> write_skill_text(const fs::path& folder, std::string_view name, std::string_view text);
Result<void> create_parent_dirs(const fs::path& path);
Result<void> remove_one_file(const fs::path& path);
// Moves a folder, copying when a rename cannot (another file system).
Result<void> move_folder(const fs::path& from, const fs::path& to);

}  // namespace pelunox::wisdom::apply
