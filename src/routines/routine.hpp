#pragma once
// Routine: one recurring agent task (what to do, when, where, with which
// model, and how its latest runs went), as stored in "data/routines.json"
// and sent by the routine endpoints. Both JSON forms write all 22 members in
// declared order; `last_run` is null before the first run.
//
// Reading is strict: `id` and `title` are required, unknown members are
// skipped, a wrong JSON type refuses the entry (null only for `last_run`;
// `error_streak` is an integer from 0 to 2^32-1), and a member given twice
// is refused by the JSON reader itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::routines {

namespace fs = std::filesystem;

struct Routine {
    std::string id;
    std::string title;
    std::string company_id = "default";
    std::string prompt;
    std::string cron;
    bool enabled = true;
    std::string workspace_id;
    std::string directory;
    std::string session_id;
    std::string script;
    std::string notes;
    // Tracking files of the set-up run ({"path", "content"} objects), kept as sent.
    std::vector<Json> files;
    std::string provider_id;
    std::string model_id;
    std::optional<std::string> last_run;
    std::string next_run;
    std::string created_at;
    std::string updated_at;
    // "", "success", "warning", "error" or "panic".
    std::string last_status;
    std::string status_note;
    bool panicked = false;
    std::uint32_t error_streak = 0;

    static Result<Routine> from_json(const Json& value);
    Json to_json() const;

    // <data dir>/data/routines/<id>; touches no file.
    fs::path dir(const fs::path& data_dir) const;
    // The folder the routine's turns work in: `directory` when not blank (as
    // stored), else the workspace path (trimmed) when the routine names a
    // workspace and the path is not blank, else its own folder, created on
    // the way (a failure is ignored).
    std::string working_dir(const fs::path& data_dir, const std::string& workspace_path) const;

    bool operator==(const Routine&) const = default;
};

}  // namespace pelunox::routines
