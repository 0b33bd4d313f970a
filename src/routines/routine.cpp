#include "routines/routine.hpp"

#include <system_error>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::routines {

Result<Routine> Routine::from_json(const Json& value)
{
    FieldReader r(value);
    Routine out;
    out.id = TRY(r.get<std::string>("id"));
    out.title = TRY(r.get<std::string>("title"));
    out.company_id = TRY(r.get_or<std::string>("company_id", "default"));
    out.prompt = TRY(r.get_or<std::string>("prompt", ""));
    out.cron = TRY(r.get_or<std::string>("cron", ""));
    out.enabled = TRY(r.get_or<bool>("enabled", true));
    out.workspace_id = TRY(r.get_or<std::string>("workspace_id", ""));
    out.directory = TRY(r.get_or<std::string>("directory", ""));
    out.session_id = TRY(r.get_or<std::string>("session_id", ""));
    out.script = TRY(r.get_or<std::string>("script", ""));
    out.notes = TRY(r.get_or<std::string>("notes", ""));
    Json files = TRY(r.get_or<Json>("files", Json::array()));
    if (!files.is_array())
        return fail(std::string("files: expected an array, found ") + std::string(json_type_name(files)));
    out.files.assign(files.begin(), files.end());
    out.provider_id = TRY(r.get_or<std::string>("provider_id", ""));
    out.model_id = TRY(r.get_or<std::string>("model_id", ""));
    out.last_run = TRY(r.get_opt<std::string>("last_run"));
    out.next_run = TRY(r.get_or<std::string>("next_run", ""));
    out.created_at = TRY(r.get_or<std::string>("created_at", ""));
    out.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    out.last_status = TRY(r.get_or<std::string>("last_status", ""));
    out.status_note = TRY(r.get_or<std::string>("status_note", ""));
    out.panicked = TRY(r.get_or<bool>("panicked", false));
    out.error_streak = TRY(r.get_or<std::uint32_t>("error_streak", 0));
    return out;
}

Json Routine::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["company_id"] = company_id;
    j["prompt"] = prompt;
    j["cron"] = cron;
    j["enabled"] = enabled;
    j["workspace_id"] = workspace_id;
    j["directory"] = directory;
    j["session_id"] = session_id;
    j["script"] = script;
    j["notes"] = notes;
    Json list = Json::array();
    for (const auto& f : files)
        list.push_back(f);
    j["files"] = std::move(list);
    j["provider_id"] = provider_id;
    j["model_id"] = model_id;
    j["last_run"] = last_run ? Json(*last_run) : Json(nullptr);
    j["next_run"] = next_run;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["last_status"] = last_status;
    j["status_note"] = status_note;
    j["panicked"] = panicked;
    j["error_streak"] = error_streak;
    return j;
}

fs::path Routine::dir(const fs::path& data_dir) const { return data_dir / "data" / "routines" / id; }

std::string Routine::working_dir(const fs::path& data_dir, const std::string& workspace_path) const
{
    if (!unicode_blank(directory))
        return directory;
    if (!unicode_blank(workspace_id) && !unicode_blank(workspace_path))
        return std::string(unicode_trim(workspace_path));
    fs::path own = dir(data_dir);
    std::error_code ec;
    fs::create_directories(own, ec);
    return utf8_lossy(own.native());
}

}  // namespace pelunox::routines
