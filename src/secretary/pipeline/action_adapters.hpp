#pragma once
// The model writes one deterministic in-page adapter per trained action of
// an app: adapters/actions/<name>.js in the app's skill folder, registered
// as an interface of its adapter.json, kept only when the adapter still
// validates.

#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/record.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::improve {
class SkillFolderEdits;
}

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

// The model's answer for one action.
struct ActionAdapterPlan {
    std::string verify;
    std::string adapter_js;

    static const json::RecordDesc<ActionAdapterPlan>& record();
};

Result<ActionAdapterPlan> parse_action_adapter_plan(std::string_view answer);

// One model call for one action; `adapter_json` is the current document in
// compact form (may be empty).
Awaitable<Result<ActionAdapterPlan>> author_action_adapter(SecretaryHandle state, const WebApp& app,
                                                           const WebAppAction& action, std::string adapter_json);

// Authors the adapters of all the app's actions that have none yet, one
// after another; failures are logged. An action whose name could not be a
// file name of the skill is skipped, and an adapter that leaves adapter.json
// invalid is undone at once. With `edits` the writes are recorded there and
// the caller holds the app's skill-folder lock; without, the run takes the
// lock itself.
Awaitable<void> author_training_adapters(SecretaryHandle state, WebApp app, improve::SkillFolderEdits* edits = nullptr);

}  // namespace pelunox::secretary::pipeline
