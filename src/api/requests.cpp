#include "api/requests.hpp"

#include "api/http.hpp"
#include "core/json/record_define.hpp"

namespace pelunox::api {

std::string default_agent() { return "build"; }
std::string default_guard() { return "allow"; }

RECORD(CreateSessionRequest, defaulted(F(title), "New Session"), defaulted(F(workspace_id)).with_alias("project_id"),
       defaulted(F(directory)), defaulted(F(kind)))
RECORD(RollbackRequest, required(F(message_id)))
RECORD(CompactRequest, optional_field(F(provider_id)), optional_field(F(model_id)))
RECORD(OpenAppTabRequest, defaulted(F(app)), defaulted(F(url)), optional_field(F(title)), optional_field(F(kind)),
       optional_field(F(content)), optional_field(F(path)), defaulted(F(focus)))
RECORD(RejectProposalRequest, defaulted(F(feedback)))
RECORD(StaffAssignmentBody, required(F(workspace)), defaulted(F(task)), defaulted(F(channels)),
       defaulted(F(enabled), true))
RECORD(StaffWriteBody, required(F(name)), defaulted(F(title)), defaulted(F(company)), defaulted(F(model)),
       optional_field(F(skills)), optional_field(F(assignments)), defaulted(F(enabled), true),
       optional_field(F(guard_scope)), optional_field(F(confirm_on)), defaulted(F(persona)), defaulted(F(brief)))

RECORD(CreateProviderRequest, required(F(name)), defaulted(F(base_url)), defaulted(F(api_key)))
RECORD(UpdateProviderRequest, optional_field(F(name)), optional_field(F(base_url)), optional_field(F(api_key)))
RECORD(AddModelRequest, required(F(model_id)), defaulted(F(name)))
RECORD(SetModelEnabledRequest, required(F(enabled)))
RECORD(BulkAddModelsRequest, defaulted(F(model_ids)))
RECORD(BrowserSettingsPatch, optional_field(F(mode)))
RECORD(WisdomSettingsPatch, optional_field(F(enabled)), optional_field(F(auto_apply)),
       optional_field(F(min_repetitions)), optional_field(F(retro_enabled)), optional_field(F(retro_min_turns)),
       optional_field(F(retro_cooldown_secs)), optional_field(F(workspace_rules_enabled)),
       optional_field(F(review_model_id)), optional_field(F(review_provider_id)))
RECORD(ProviderSettingsPatch, optional_field(F(first_byte_timeout_secs)), optional_field(F(request_timeout_secs)),
       optional_field(F(max_retries)), optional_field(F(retry_window_secs)))
RECORD(MemorySettingsPatch, optional_field(F(auto_extract_enabled)), optional_field(F(extract_every_n_turns)),
       optional_field(F(extract_idle_secs)), optional_field(F(extract_min_turn_chars)),
       optional_field(F(extract_max_memories)), optional_field(F(initial_salience)),
       optional_field(F(merge_enabled)), optional_field(F(recall_inject_enabled)), optional_field(F(recall_top_k)),
       optional_field(F(recall_max_chars)), optional_field(F(recall_min_score)), optional_field(F(persona_enabled)),
       optional_field(F(persona_trigger_every_n)), optional_field(F(persona_max_chars)),
       optional_field(F(retention_days)), optional_field(F(retention_min_keep_l1)),
       optional_field(F(consolidate_enabled)))
RECORD(BridgeSettingsPatch, optional_field(F(mode)), optional_field(F(local_port)), optional_field(F(host)),
       optional_field(F(ssh_port)), optional_field(F(ssh_user)), optional_field(F(bridge_port)),
       optional_field(F(manager_token)), optional_field(F(service)), optional_field(F(device_name)))
RECORD(RemoteActivateRequest, required(F(service)))

RECORD(InstallSkillRequest, optional_field(F(model_id)), optional_field(F(provider)), optional_field(F(api_key)),
       optional_field(F(api_base)))
RECORD(SkillConfigSaveRequest, required(F(values)))
RECORD(SkillFeedbackRequest, optional_field(F(part_id)), optional_field(F(feedback_type)), defaulted(F(text)),
       defaulted(F(payload)))
RECORD(MakeSkillRequest, required(F(source_session_id)), defaulted(F(target)), defaulted(F(name)),
       defaulted(F(instructions)), defaulted(F(generalize), true), optional_field(F(model_id)),
       optional_field(F(provider)), optional_field(F(provider_id)), optional_field(F(api_key)),
       optional_field(F(api_base)))
RECORD(ProposeSkillUpdateRequest, defaulted(F(focus)), optional_field(F(model_id)), optional_field(F(provider)),
       optional_field(F(provider_id)), optional_field(F(api_key)), optional_field(F(api_base)))
RECORD(ApplySkillUpdateRequest, required(F(skl_md)), optional_field(F(setup_md)))
RECORD(SkillPushRequest, optional_field(F(part_id)), defaulted(F(kind)).with_alias("type"), optional_field(F(url)),
       optional_field(F(data_url)), optional_field(F(text)), optional_field(F(embed)), optional_field(F(height)),
       optional_field(F(caption)), optional_field(F(title)))
RECORD(MemoryListQuery, defaulted(F(workspace_id)), defaulted(F(channel_id)), defaulted(F(query)), defaulted(F(kind)),
       defaulted(F(tag)), defaulted(F(scope)))
RECORD(DeleteMemoriesRequest, defaulted(F(workspace_id)), defaulted(F(channel_id)), defaulted(F(ids)),
       defaulted(F(all)))

RECORD(CreateWorkspaceRequest, required(F(name)), required(F(path)), defaulted(F(company_id)))
RECORD(UpdateWorkspaceRequest, optional_field(F(name)), optional_field(F(path)), optional_field(F(company_id)))
RECORD(WorkspaceSettingsPatch, optional_field(F(disabled_skills)), optional_field(F(retro_enabled)),
       optional_field(F(retro_min_turns)), optional_field(F(retro_cooldown_secs)))
RECORD(GroupTrigger, required(F(id)), required(F(kind)), defaulted(F(label)), defaulted(F(config)),
       defaulted(F(enabled), true))
RECORD(GroupInteraction, required(F(id)), required(F(kind)), defaulted(F(label)), defaulted(F(config)),
       defaulted(F(enabled), true))
RECORD(GroupPayload, defaulted(F(id)), defaulted(F(title)), defaulted(F(company_id)), defaulted(F(proposition)),
       defaulted(F(workspace)), defaulted(F(members)), defaulted(F(member_priorities)), defaulted(F(triggers)),
       defaulted(F(interactions)), defaulted(F(auto_output)), defaulted(F(enabled), true))
RECORD(SetGroupEnabledRequest, required(F(enabled)))
RECORD(SetGroupAutoOutputRequest, required(F(auto_output)))
RECORD(CompanyWriteRequest, defaulted(F(name)))
RECORD(PostGroupMessageRequest, defaulted(F(content)))
RECORD(GroupNotePayload, defaulted(F(title)), defaulted(F(content)), defaulted(F(by)))
RECORD(SetNotePinnedRequest, required(F(pinned)))
RECORD(GroupTaskPayload, defaulted(F(title)), defaulted(F(details)), defaulted(F(assignee)), defaulted(F(requester)),
       defaulted(F(status)), defaulted(F(priority)), defaulted(F(due)), defaulted(F(result)), defaulted(F(by)))
RECORD(GroupEventPayload, defaulted(F(title)), defaulted(F(start)), defaulted(F(end)), defaulted(F(participants)),
       defaulted(F(location)), defaulted(F(notes)), defaulted(F(by)))

RECORD(FindFileQuery, required(F(query)), defaulted(F(root)), defaulted(F(type)), defaulted(F(limit), 20))
RECORD(BrowseQuery, defaulted(F(path)))
RECORD(FsPathQuery, defaulted(F(path)))
RECORD(FsDiffQuery, defaulted(F(path)), defaulted(F(commit)))
RECORD(FsCommitQuery, defaulted(F(path)), defaulted(F(commit)))
RECORD(CreateDirectoryRequest, defaulted(F(path)), required(F(name)))
RECORD(FsCreateFileRequest, defaulted(F(path)), required(F(name)))
RECORD(FsRenameRequest, required(F(path)), required(F(name)))
RECORD(FsDeleteRequest, required(F(path)))
RECORD(FsPasteRequest, required(F(from)), required(F(to)))
RECORD(FsWriteRequest, required(F(path)), required(F(content)), defaulted(F(content_base64)))
RECORD(FsGitRestoreRequest, defaulted(F(path)), defaulted(F(commit)))
RECORD(FsWatchRequest, required(F(path)), defaulted(F(unwatch)))

RECORD(AssistantMessage, required(F(role)), required(F(content)))
RECORD(AssistantRequest, defaulted(F(messages)), optional_field(F(workflow)))

RECORD(LoginQuery, optional_field(F(desktop)))
RECORD(CallbackQuery, defaulted(F(code)), defaulted(F(state)))
RECORD(LanguageUpdate, defaulted(F(language)))

#undef F
bool LoginQuery::desktop_redirect() const
{
    if (!desktop)
        return false;
    return *desktop == "1" || (desktop->size() == 4 && iequals(*desktop, "true"));
}

#undef RECORD

}  // namespace pelunox::api
