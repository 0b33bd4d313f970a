// The field lists of the input entries' and the trail's records, in
// declaration order, which is also the order of their JSON keys. Every key
// is required when a record is read back.

#include "input_rules/decision_trail.hpp"
#include "input_rules/input_entry.hpp"
#include "core/json/record_define.hpp"

namespace pelunox::input_rules {

using namespace pelunox::json;

RECORD(InputRule, required(F(mode)), required(F(group_id)), required(F(group_title)), required(F(feed)))
RECORD(WorkflowRule, required(F(workflow_id)), required(F(workflow_name)), required(F(workspace)))
RECORD(InputEntry, required(F(id)), required(F(channel)), required(F(kind)), required(F(title)), required(F(source)),
       required(F(workspace)), required(F(enabled)), required(F(filterable)), required(F(feeds)), required(F(rules)),
       required(F(workflows)), required(F(ignored)), required(F(allow_from)), required(F(uid)),
       required(F(uid_stable)))
RECORD(TrailEntry, required(F(at)), required(F(channel_id)), required(F(peer)), required(F(peer_title)),
       required(F(sender_uid)), required(F(sender_title)), required(F(peer_kind)), required(F(sender_label)),
       required(F(mentioned)), required(F(reply_to)), required(F(reply_to_date)), required(F(random_id)),
       required(F(date_ms)), required(F(text)), required(F(decision)), required(F(note)), required(F(targets)))

}  // namespace pelunox::input_rules

#undef RECORD
#undef F
