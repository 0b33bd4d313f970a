#pragma once
// The model writes the inbound side of an app's skill: adapters/self.js
// (the signed-in account), adapters/inbox.js (rows of the monitored list)
// and adapters/observe.js (the page's change observer), recorded in
// adapter.json, validated, and tried in the app's live page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::improve {
class SkillFolderEdits;
}

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

// The model's answer.
struct InputAdapterPlan {
    std::string self_js;
    std::string inbox_js;
    std::string observe_js;
    std::string inbox_route;
    Json outgoing_markers;  // null when absent

    static const json::RecordDesc<InputAdapterPlan>& record();
};

// The answer read as a plan (fence removed, a cut-off answer closed); the
// error of the first reading otherwise.
Result<InputAdapterPlan> parse_input_adapter_plan(std::string_view answer);

// Undoes what the run changed in the skill folder since `mark`: files it
// replaced (adapter.json among them) get their earlier content back, files
// it added are removed, and files it never touched stay, so an adapter an
// earlier run verified survives.
void rollback_input_adapters(improve::SkillFolderEdits& edits, std::size_t mark);

// One model call, the adapters written whose entries are still empty, the
// adapter validated, then each recorded input adapter tried in the app's
// headless page. With `edits` the writes are recorded there and the caller
// holds the app's skill-folder lock; without, the run takes the lock
// itself.
Awaitable<void> author_input_adapters(SecretaryHandle state, WebApp app, improve::SkillFolderEdits* edits = nullptr);

}  // namespace pelunox::secretary::pipeline
