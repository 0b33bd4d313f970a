/*
 * Lists the members of the two pack request bodies for the record reader, marking which must be
 * present and which fall back to their defaults.
 */
#include "pack_flows/bodies.hpp"

#include "core/json/record_define.hpp"

namespace pelunox::pack_flows {

using json::defaulted;
using json::required;

RECORD(PackExportBody, required(F(company_id)), defaulted(F(name)), defaulted(F(description)), defaulted(F(workspaces)),
       defaulted(F(staff)), defaulted(F(groups)), defaulted(F(workflows)), defaulted(F(include_files)))
RECORD(PackInstallBody, required(F(archive_path)), required(F(answers)))

#undef RECORD
#undef F

}  // namespace pelunox::pack_flows
