/*
 * Joins fixed texts and live office data into the designer's system prompt, and does small jobs on
 * a returned graph: rendering it, setting its description and wording a default reply. The office
 * context reaches assistant_system_prompt as finished text, so that function touches no store. The
 * order of the sections matters, because some of the texts point at what comes below them or are
 * completed by the next piece.
 */
#include "workflow_assistant/prompt.hpp"

#include <utility>

#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "routines/store.hpp"
#include "staff/staff_store.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflow_assistant/texts.hpp"

namespace pelunox::workflow_assistant {

namespace {

constexpr std::string_view kNoneYet = "- (none yet)\n";

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += items[i];
    }
}

}  // namespace

std::string assistant_system_prompt(std::string_view workspace_id, std::string_view office_context, bool edit,
                                    std::string_view current_workflow, std::string_view retry_note)
{
    std::string out;
    // Only a size guess to save reallocations; the 512 leaves room for the mode text, the
    // separators and the workspace id.
    out.reserve(texts::kOpeningText.size() + texts::kNodeCatalogue.size() + texts::kAnswerContract.size() +
                office_context.size() + current_workflow.size() + retry_note.size() + 512);
    out += texts::kOpeningText;
    out += texts::kNodeCatalogue;
    out += "\n\n";
    out += office_context;
    out += "\nMODE: ";
    out += edit ? texts::kEditModeText : texts::kCreateModeText;
    out += "\n";
    // The edit text says the graph is below, so the graph has to follow here. In create mode
    // current_workflow is ignored even when it is given.
    if (edit) {
        out += "CURRENT WORKFLOW:\n```json\n";
        out += current_workflow;
        out += "\n```";
    }
    out += "\n";
    out += retry_note;
    out += texts::kAnswerContract;
    // Must be the last piece: the contract text ends in "WORKSPACE (current): " and the id
    // completes that line.
    out += workspace_id;
    return out;
}

std::string assistant_office_context(const AssistantHandle& app, std::string_view workspace_id)
{
    // Each listing is copied out under its own lock, one store after the other.
    auto staff = app.staff().lock()->list_for(std::nullopt);
    auto groups = app.groups().lock()->list_for(std::nullopt);
    std::vector<connectors::Channel> channels;
    // Without a connector manager the CHANNELS heading has no lines under it.
    if (app.connectors)
        channels = app.connectors->channels().lock()->list();
    auto routines = routines::load(app.data_dir);
    auto published = workflow_actions::workflow_store(app).all_published_shared();

    std::string out = "OFFICE CONTEXT (the ONLY ids you may reference):\n";
    out += "STAFF: ";
    for (size_t i = 0; i < staff.size(); ++i) {
        if (i)
            out += ", ";
        out += staff[i].name;
    }
    out += "\nWORKSPACE (current): ";
    out += workspace_id;
    out += "\nGROUPS:\n";
    // A room prints as: - g1 "Sales" (workspace main, members: Ana, Bo). An empty workspace field
    // is shown as the current workspace.
    for (const auto& group : groups) {
        out += "- " + group.id + " \"" + group.title + "\" (workspace ";
        out += group.workspace.empty() ? workspace_id : std::string_view(group.workspace);
        out += ", members: ";
        append_joined(out, group.members, ", ");
        out += ")\n";
    }
    if (groups.empty())
        out += kNoneYet;
    out += "CHANNELS:\n";
    for (const auto& channel : channels) {
        out += "- " + channel.id + " \"" + channel.title + "\" (interfaces: ";
        const auto& interfaces = channel.capabilities.interfaces;
        for (size_t i = 0; i < interfaces.size(); ++i) {
            if (i)
                out += ", ";
            out += interfaces[i].name;
        }
        if (interfaces.empty())
            out += "none";
        out += ")\n";
    }
    out += "ROUTINES:\n";
    for (const auto& routine : routines)
        out += "- " + routine.id + " \"" + routine.title + "\"\n";
    if (routines.empty())
        out += kNoneYet;
    out += "WORKFLOWS (for act.call_workflow): ";
    for (size_t i = 0; i < published.size(); ++i) {
        if (i)
            out += ", ";
        out += published[i].second->doc.id + " (" + published[i].first + ")";
    }
    if (published.empty())
        out += "(none)";
    out += "\n";
    return out;
}

std::string json_text(const Json& value, int indent)
{
    try {
        return value.dump(indent);
    } catch (const Json::exception&) {
        return {};
    }
}

std::optional<Json> inject_description(std::optional<Json> workflow, std::string_view description)
{
    // The type test is needed because operator[] with a key throws on an array or a number and
    // turns a null into an object.
    if (workflow && workflow->is_object())
        (*workflow)["description"] = std::string(description);
    return workflow;
}

// Missing parts have defaults: without a string "name" the reply says "workflow", and without a
// "nodes" array the count is 0.
std::string fallback_assistant_reply(std::string_view user_request, const Json& workflow)
{
    std::string name = "workflow";
    size_t count = 0;
    if (workflow.is_object()) {
        if (auto it = workflow.find("name"); it != workflow.end() && it->is_string())
            name = it->get<std::string>();
        if (auto it = workflow.find("nodes"); it != workflow.end() && it->is_array())
            count = it->size();
    }
    bool persian = false;
    for (size_t at = 0; at < user_request.size() && !persian;) {
        Utf8Char c = utf8_decode(user_request, at);
        // One character of this block is enough and ends the scan, so a single U+0633 in an
        // otherwise English request picks Persian. Bytes that do not decode are stepped over.
        persian = c.valid && c.code >= 0x0600 && c.code <= 0x06FF;
        at += c.size;
    }
    std::string_view text = persian ? texts::kFallbackReplyFa : texts::kFallbackReplyEn;
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // The cursor runs over the template, not over the output, so a name that itself holds
        // "{count}" is kept as it is.
        if (text.substr(at).starts_with("{name}")) {
            out += name;
            at += 6;
        } else if (text.substr(at).starts_with("{count}")) {
            out += std::to_string(count);
            at += 7;
        } else {
            // Copying single bytes keeps Persian text whole: in UTF-8 no byte of a longer
            // character equals "{".
            out += text[at++];
        }
    }
    return out;
}

}  // namespace pelunox::workflow_assistant
