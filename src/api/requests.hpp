#pragma once
// The request records of the API: JSON bodies and query strings read before
// a handler runs, by the rules of api/record.hpp. Each record lists its
// fields in declaration order; the comment after a field gives its class
// (required, a default, or optional).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/record.hpp"

namespace pelunox::api {

#define PELUNOX_RECORD(T) static const RecordDesc<T>& record()

// Defaults of the chat message body: agent and mode "build", guard "allow".
// The guard word is also the policy of the turns that skill feedback and
// make-skill start: they get what an ordinary chat message gets.
std::string default_agent();
std::string default_guard();

// --- sessions, app tabs, subagents -----------------------------------------

struct CreateSessionRequest {
    std::string title;         // "New Session"
    std::string workspace_id;  // "" (also read from "project_id")
    std::string directory;     // ""
    std::string kind;          // ""
    PELUNOX_RECORD(CreateSessionRequest);
};

struct RollbackRequest {
    std::string message_id;  // required
    PELUNOX_RECORD(RollbackRequest);
};

struct CompactRequest {
    std::optional<std::string> provider_id;
    std::optional<std::string> model_id;
    PELUNOX_RECORD(CompactRequest);
};

struct OpenAppTabRequest {
    std::string app;  // ""
    std::string url;  // ""
    std::optional<std::string> title;
    std::optional<std::string> kind;
    std::optional<std::string> content;
    std::optional<std::string> path;
    bool focus = false;
    PELUNOX_RECORD(OpenAppTabRequest);
};

struct RejectProposalRequest {
    std::string feedback;  // ""
    PELUNOX_RECORD(RejectProposalRequest);
};

// --- staff members ---------------------------------------------------------

struct StaffAssignmentBody {
    std::string workspace;              // required
    std::string task;                   // ""
    std::vector<std::string> channels;  // []
    bool enabled = true;                // true
    PELUNOX_RECORD(StaffAssignmentBody);
};

// The body of POST /api/staff and PUT /api/staff/{name}. A list left out
// (or null) is none: an update keeps the stored one.
struct StaffWriteBody {
    std::string name;  // required
    std::string title;
    std::string company;
    std::string model;
    std::optional<std::vector<std::string>> skills;
    std::optional<std::vector<StaffAssignmentBody>> assignments;
    bool enabled = true;
    std::optional<std::vector<std::string>> guard_scope;
    std::optional<std::vector<std::string>> confirm_on;
    std::string persona;
    std::string brief;
    PELUNOX_RECORD(StaffWriteBody);
};

// --- providers, settings, remote access -------------------------------------

struct CreateProviderRequest {
    std::string name;      // required
    std::string base_url;  // ""
    std::string api_key;   // ""
    PELUNOX_RECORD(CreateProviderRequest);
};

struct UpdateProviderRequest {
    std::optional<std::string> name;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key;
    PELUNOX_RECORD(UpdateProviderRequest);
};

struct AddModelRequest {
    std::string model_id;  // required
    std::string name;      // ""
    PELUNOX_RECORD(AddModelRequest);
};

struct SetModelEnabledRequest {
    bool enabled = false;  // required
    PELUNOX_RECORD(SetModelEnabledRequest);
};

struct BulkAddModelsRequest {
    std::vector<std::string> model_ids;  // []
    PELUNOX_RECORD(BulkAddModelsRequest);
};

struct BrowserSettingsPatch {
    std::optional<std::string> mode;
    PELUNOX_RECORD(BrowserSettingsPatch);
};

struct WisdomSettingsPatch {
    std::optional<bool> enabled;
    std::optional<bool> auto_apply;
    std::optional<std::uint32_t> min_repetitions;
    std::optional<bool> retro_enabled;
    std::optional<std::uint32_t> retro_min_turns;
    std::optional<std::uint64_t> retro_cooldown_secs;
    std::optional<bool> workspace_rules_enabled;
    std::optional<std::string> review_model_id;
    std::optional<std::string> review_provider_id;
    PELUNOX_RECORD(WisdomSettingsPatch);
};

struct ProviderSettingsPatch {
    std::optional<std::uint64_t> first_byte_timeout_secs;
    std::optional<std::uint64_t> request_timeout_secs;
    std::optional<std::uint32_t> max_retries;
    std::optional<std::uint64_t> retry_window_secs;
    PELUNOX_RECORD(ProviderSettingsPatch);
};

struct MemorySettingsPatch {
    std::optional<bool> auto_extract_enabled;
    std::optional<std::uint32_t> extract_every_n_turns;
    std::optional<std::uint64_t> extract_idle_secs;
    std::optional<std::uint64_t> extract_min_turn_chars;
    std::optional<std::uint64_t> extract_max_memories;
    std::optional<float> initial_salience;
    std::optional<bool> merge_enabled;
    std::optional<bool> recall_inject_enabled;
    std::optional<std::uint64_t> recall_top_k;
    std::optional<std::uint64_t> recall_max_chars;
    std::optional<float> recall_min_score;
    std::optional<bool> persona_enabled;
    std::optional<std::uint64_t> persona_trigger_every_n;
    std::optional<std::uint64_t> persona_max_chars;
    std::optional<std::uint64_t> retention_days;
    std::optional<std::uint64_t> retention_min_keep_l1;
    std::optional<bool> consolidate_enabled;
    PELUNOX_RECORD(MemorySettingsPatch);
};

struct BridgeSettingsPatch {
    std::optional<std::string> mode;
    std::optional<std::uint16_t> local_port;
    std::optional<std::string> host;
    std::optional<std::uint16_t> ssh_port;
    std::optional<std::string> ssh_user;
    std::optional<std::uint16_t> bridge_port;
    std::optional<std::string> manager_token;
    std::optional<std::string> service;
    std::optional<std::string> device_name;
    PELUNOX_RECORD(BridgeSettingsPatch);
};

struct RemoteActivateRequest {
    std::string service;  // required
    PELUNOX_RECORD(RemoteActivateRequest);
};

// --- skills and memories -----------------------------------------------------

struct InstallSkillRequest {
    std::optional<std::string> model_id;
    std::optional<std::string> provider;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    PELUNOX_RECORD(InstallSkillRequest);
};

struct SkillConfigSaveRequest {
    Json values;  // required, any JSON value
    PELUNOX_RECORD(SkillConfigSaveRequest);
};

struct SkillFeedbackRequest {
    std::optional<std::string> part_id;
    std::optional<std::string> feedback_type;
    std::string text;  // ""
    Json payload;      // null
    PELUNOX_RECORD(SkillFeedbackRequest);
};

struct MakeSkillRequest {
    std::string source_session_id;  // required
    std::string target;             // ""
    std::string name;               // ""
    std::string instructions;       // ""
    bool generalize = true;         // true
    std::optional<std::string> model_id;
    std::optional<std::string> provider;
    std::optional<std::string> provider_id;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    PELUNOX_RECORD(MakeSkillRequest);
};

struct ProposeSkillUpdateRequest {
    std::string focus;  // ""
    std::optional<std::string> model_id;
    std::optional<std::string> provider;
    std::optional<std::string> provider_id;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    PELUNOX_RECORD(ProposeSkillUpdateRequest);
};

struct ApplySkillUpdateRequest {
    std::string skl_md;  // required
    std::optional<std::string> setup_md;
    PELUNOX_RECORD(ApplySkillUpdateRequest);
};

struct SkillPushRequest {
    std::optional<std::string> part_id;
    std::string kind;  // "" (also read from "type")
    std::optional<std::string> url;
    std::optional<std::string> data_url;
    std::optional<std::string> text;
    std::optional<std::string> embed;
    std::optional<std::uint64_t> height;
    std::optional<std::string> caption;
    std::optional<std::string> title;
    PELUNOX_RECORD(SkillPushRequest);
};

// Query record.
struct MemoryListQuery {
    std::string workspace_id;  // ""
    std::string channel_id;    // ""
    std::string query;         // ""
    std::string kind;          // ""
    std::string tag;           // ""
    std::string scope;         // ""
    PELUNOX_RECORD(MemoryListQuery);
};

struct DeleteMemoriesRequest {
    std::string workspace_id;      // ""
    std::string channel_id;        // ""
    std::vector<std::string> ids;  // []
    bool all = false;
    PELUNOX_RECORD(DeleteMemoriesRequest);
};

// --- workspaces, team rooms, office board ------------------------------------

struct CompanyWriteRequest {
    std::string name;  // ""
    PELUNOX_RECORD(CompanyWriteRequest);
};

struct CreateWorkspaceRequest {
    std::string name;        // required
    std::string path;        // required
    std::string company_id;  // ""
    PELUNOX_RECORD(CreateWorkspaceRequest);
};

struct UpdateWorkspaceRequest {
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<std::string> company_id;
    PELUNOX_RECORD(UpdateWorkspaceRequest);
};

struct WorkspaceSettingsPatch {
    std::optional<std::vector<std::string>> disabled_skills;
    std::optional<bool> retro_enabled;
    std::optional<std::uint32_t> retro_min_turns;
    std::optional<std::uint64_t> retro_cooldown_secs;
    PELUNOX_RECORD(WorkspaceSettingsPatch);
};

// The elements of a team room's "triggers" and "interactions" as a request
// body carries them.
struct GroupTrigger {
    std::string id;     // required
    std::string kind;   // required
    std::string label;  // ""
    Json config;        // null
    bool enabled = true;
    PELUNOX_RECORD(GroupTrigger);
};

struct GroupInteraction {
    std::string id;     // required
    std::string kind;   // required
    std::string label;  // ""
    Json config;        // null
    bool enabled = true;
    PELUNOX_RECORD(GroupInteraction);
};

struct GroupPayload {
    std::string id;                          // ""
    std::string title;                       // ""
    std::string company_id;                  // ""
    std::string proposition;                 // ""
    std::string workspace;                   // ""
    std::vector<Json> members;               // []
    ObjectOf<std::int32_t> member_priorities;  // {}
    std::vector<GroupTrigger> triggers;      // []
    std::vector<GroupInteraction> interactions;  // []
    bool auto_output = false;
    bool enabled = true;
    PELUNOX_RECORD(GroupPayload);
};

struct SetGroupEnabledRequest {
    bool enabled = false;  // required
    PELUNOX_RECORD(SetGroupEnabledRequest);
};

struct SetGroupAutoOutputRequest {
    bool auto_output = false;  // required
    PELUNOX_RECORD(SetGroupAutoOutputRequest);
};

struct PostGroupMessageRequest {
    std::string content;  // ""
    PELUNOX_RECORD(PostGroupMessageRequest);
};

struct GroupNotePayload {
    std::string title;    // ""
    std::string content;  // ""
    std::string by;       // ""
    PELUNOX_RECORD(GroupNotePayload);
};

struct SetNotePinnedRequest {
    bool pinned = false;  // required
    PELUNOX_RECORD(SetNotePinnedRequest);
};

struct GroupTaskPayload {
    std::string title, details, assignee, requester, status, priority, due, result, by;  // all ""
    PELUNOX_RECORD(GroupTaskPayload);
};

struct GroupEventPayload {
    std::string title;  // ""
    std::string start;  // ""
    std::string end;    // ""
    Json participants;  // null
    std::string location;  // ""
    std::string notes;     // ""
    std::string by;        // ""
    PELUNOX_RECORD(GroupEventPayload);
};

// --- file browser and git view -------------------------------------------------

// Query records.
struct FindFileQuery {
    std::string query;         // required
    std::string root;          // ""
    std::string type;          // ""
    std::uint64_t limit = 20;  // 20
    PELUNOX_RECORD(FindFileQuery);
};

struct BrowseQuery {
    std::string path;  // ""
    PELUNOX_RECORD(BrowseQuery);
};

struct FsPathQuery {
    std::string path;  // ""
    PELUNOX_RECORD(FsPathQuery);
};

struct FsDiffQuery {
    std::string path;    // ""
    std::string commit;  // ""
    PELUNOX_RECORD(FsDiffQuery);
};

struct FsCommitQuery {
    std::string path;    // ""
    std::string commit;  // ""
    PELUNOX_RECORD(FsCommitQuery);
};

// JSON bodies.
struct CreateDirectoryRequest {
    std::string path;  // ""
    std::string name;  // required
    PELUNOX_RECORD(CreateDirectoryRequest);
};

struct FsCreateFileRequest {
    std::string path;  // ""
    std::string name;  // required
    PELUNOX_RECORD(FsCreateFileRequest);
};

struct FsRenameRequest {
    std::string path;  // required
    std::string name;  // required
    PELUNOX_RECORD(FsRenameRequest);
};

struct FsDeleteRequest {
    std::string path;  // required
    PELUNOX_RECORD(FsDeleteRequest);
};

struct FsPasteRequest {
    std::string from;  // required
    std::string to;    // required
    PELUNOX_RECORD(FsPasteRequest);
};

struct FsWriteRequest {
    std::string path;            // required
    std::string content;         // required
    std::string content_base64;  // ""
    PELUNOX_RECORD(FsWriteRequest);
};

struct FsGitRestoreRequest {
    std::string path;    // ""
    std::string commit;  // ""
    PELUNOX_RECORD(FsGitRestoreRequest);
};

struct FsWatchRequest {
    std::string path;  // required
    bool unwatch = false;
    PELUNOX_RECORD(FsWatchRequest);
};

// --- workflow assistant ------------------------------------------------------

struct AssistantMessage {
    std::string role;     // required; "assistant" or the user's
    std::string content;  // required
    PELUNOX_RECORD(AssistantMessage);
};

struct AssistantRequest {
    std::vector<AssistantMessage> messages;  // []
    std::optional<Json> workflow;            // the graph open in the designer
    PELUNOX_RECORD(AssistantRequest);
};

// --- the maker account ------------------------------------------------------

struct LoginQuery {
    std::optional<std::string> desktop;
    // "true" in any letter case, or "1".
    bool desktop_redirect() const;
    PELUNOX_RECORD(LoginQuery);
};

struct CallbackQuery {
    std::string code;   // ""
    std::string state;  // ""
    PELUNOX_RECORD(CallbackQuery);
};

struct LanguageUpdate {
    std::string language;  // ""
    PELUNOX_RECORD(LanguageUpdate);
};

#undef PELUNOX_RECORD

}  // namespace pelunox::api
