/*
 * Names, renders and parses the small record file kept beside a large session file; SessionStore
 * renders it in write_record and removes it after a whole write.
 */
#include "stores/session_record.hpp"

#include <fmt/format.h>

#include "stores/session_json.hpp"

namespace pelunox::stores {

std::filesystem::path record_file_of(const std::filesystem::path& session_file)
{
    std::filesystem::path out = session_file;
    out.replace_extension(".session");
    return out;
}

// `base` must be the record the session file holds, not merely the previous one, or readers would
// take the result for stale.
std::string render_record_file(const models::Session& base, const models::Session& session)
{
    Json doc = Json::object();
    doc["base"] = base.to_json();
    doc["session"] = session.to_json();
    return to_pretty_json(doc);
}

Result<SessionRecordFile> parse_record_file(std::string_view text)
{
    Json doc = TRY(parse_session_json(text));
    if (!doc.is_object())
        return fail(fmt::format("expected an object, found {}", json_type_name(doc)));
    auto member = [&](const char* name) -> Result<models::Session> {
        auto it = doc.find(name);
        if (it == doc.end())
            return fail(fmt::format("no \"{}\"", name));
        return TRY_CTX(models::Session::from_json(*it), name);
    };
    SessionRecordFile out;
    // The base is read first, so an empty object fails with: no "base".
    out.base = TRY(member("base"));
    out.session = TRY(member("session"));
    return out;
}

}  // namespace pelunox::stores
