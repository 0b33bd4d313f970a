#pragma once
// The records of the learned-rules store: corrections the user made, the
// proposals made of them (or of lessons and retro reviews) and the revisions
// that applying and reverting proposals leave behind. Each writes its keys in
// the order of its fields; optional values are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::wisdom {

// Where something was seen: a message of a session, or (for direct
// proposals) only the excerpt.
struct EvidenceRef {
    std::string session_id;
    std::string message_id;
    std::string excerpt;
    std::string at;

    Json to_json() const;
    // Every key may be missing (empty text).
    static Result<EvidenceRef> from_json(const Json& v);
    bool operator==(const EvidenceRef&) const = default;
};

struct Correction {
    std::string id;
    std::string intent;
    std::string category;  // "rule", "skill" (or "memory")
    std::optional<std::string> trigger;
    std::optional<std::string> staff;
    std::string source;  // "scribe", "agent", "retro"
    float confidence = 0;
    std::string created_at;
    std::vector<EvidenceRef> evidence;
    uint32_t occurrences = 1;
    bool resolved = false;

    Json to_json() const;
    static Result<Correction> from_json(const Json& v);
    bool operator==(const Correction&) const = default;
};

// "create" and "scribe": what a proposal without those keys reads as.
std::string default_action();
std::string default_source();

struct Proposal {
    std::string id;
    std::string kind;  // "rule", "skill", "memory"
    std::string title;
    std::string summary;
    std::string artifact;
    std::optional<std::string> setup_md;
    std::vector<EvidenceRef> evidence;
    uint32_t occurrences = 1;
    std::string status;  // "pending", "approved", "rejected", "dismissed"
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> staff;
    std::string source = default_source();
    std::string action = default_action();  // "create", "update", "delete"
    std::optional<std::string> target;

    Json to_json() const;
    static Result<Proposal> from_json(const Json& v);
    bool operator==(const Proposal&) const = default;
};

struct Revision {
    std::string id;
    std::string proposal_id;
    std::string kind;
    std::string action;  // "create", "update", "delete", "restore"
    std::optional<std::string> target_path;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::string summary;
    std::string at;
    bool reverted = false;

    Json to_json() const;
    static Result<Revision> from_json(const Json& v);
    bool operator==(const Revision&) const = default;
};

}  // namespace pelunox::wisdom
