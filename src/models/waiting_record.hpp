#pragma once
// A paused workflow run: everything needed to continue it when a reply
// arrives or its deadline passes, including a full copy of the workflow.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "models/workflow_run.hpp"

namespace pelunox::models {

struct WaitingRecord {
    std::string run_id;
    std::string workspace;
    Workflow workflow;
    std::string trigger;
    std::string wait_node;
    std::string wait_kind;  // "wait.reply" or "wait.delay"
    std::string channel;
    std::string peer;
    std::string pattern;
    std::string deadline_iso;
    Json context = Json::object();
    std::vector<std::string> visited;
    std::vector<std::string> stack;
    std::vector<Hop> hops;
    Json transcripts = Json::object();
    double cost = 0.0;
    std::string started_at;
    std::uint64_t waits_taken = 0;

    // Every member is required; a repeated member refuses the text.
    static Result<WaitingRecord> from_json(const Json& value);
    static Result<WaitingRecord> parse(std::string_view text);
    Json to_json() const;
};

}  // namespace pelunox::models
