/*
 * Binds the pack structs to their JSON fields, so that one table per struct serves both the strict
 * reader and the writer. The to_json methods of the manifest and the install record go through
 * these tables, while the install result is only written and builds its object by hand.
 */
#include "packs/records.hpp"

#include "core/json/record_define.hpp"

namespace pelunox::packs {

using json::defaulted;
using json::describe;
using json::optional_field;
using json::required;

// The reader uses this when a setting has no kind; it has to agree with the initializer of
// PackSetting::kind.
std::string default_setting_type() { return "text"; }

// The order of fields here is the order they are written in. A new struct member needs an entry,
// or it is neither read nor written. PackSetting spells out its last key because "default" is a
// C++ keyword and cannot name a member.
RECORD(PackWorkspace, required(F(key)), required(F(name)), defaulted(F(path)))
RECORD(PackRequirement, required(F(kind)), required(F(id)), required(F(title)), defaulted(F(description)),
       defaulted(F(optional)))
RECORD(PackSetting, required(F(key)), required(F(label)), defaulted(F(kind), default_setting_type()),
       defaulted(F(options)), defaulted("default", &Self::default_value, Json(nullptr)))
RECORD(PackManifest, required(F(format)), required(F(id)), required(F(name)), defaulted(F(description)),
       defaulted(F(version)), defaulted(F(author)), defaulted(F(company_name)), defaulted(F(workspaces)),
       defaulted(F(staff)), defaulted(F(requirements)), defaulted(F(settings)))
RECORD(PackWorkflowPick, required(F(workspace)), required(F(id)))
RECORD(PackInclude, optional_field(F(workspaces)), optional_field(F(staff)), optional_field(F(groups)),
       optional_field(F(workflows)))
RECORD(PackInstallAnswers, defaulted(F(company_id)), defaulted(F(new_company_name)), defaulted(F(pack_root)),
       defaulted(F(placements)), defaulted(F(include)), defaulted(F(requirements_done)), defaulted(F(settings)))
RECORD(PackInstallRecord, required(F(pack)), required(F(name)), defaulted(F(version)), required(F(company_id)),
       defaulted(F(installed_at)), defaulted(F(workspaces)), defaulted(F(staff)), defaulted(F(groups)),
       defaulted(F(workflows)), defaulted(F(requirements_done)), defaulted(F(settings)))

#undef RECORD
#undef F

Json PackManifest::to_json() const { return json::write_record(*this); }

Json PackInstallRecord::to_json() const { return json::write_record(*this); }

// No table backs this struct, so a new member has to be added here too.
Json PackInstallResult::to_json() const
{
    Json out = Json::object();
    out["ok"] = true;
    out["instance_id"] = instance_id;
    out["company_id"] = company_id;
    out["company_name"] = company_name;
    out["company_created"] = company_created;
    out["workspaces"] = json::write_value(workspaces);
    out["staff"] = json::write_value(staff);
    out["groups"] = json::write_value(groups);
    out["workflows"] = json::write_value(workflows);
    out["warnings"] = json::write_value(warnings);
    out["remaining"] = json::write_value(remaining);
    return out;
}

}  // namespace pelunox::packs
