/*
 * Finds the JSON in a model's free-form answer and sorts it into reply, graph and errors.
 * find_json tries three readers in turn, first a fenced block, then an embedded object, then the
 * outermost braces, and parse_assistant_output takes the graph out of the result. Bad input
 * becomes text in the error list, and a graph with errors is still handed on.
 */
#include "workflow_assistant/parse.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory_extract/reply_json.hpp"
#include "models/workflow.hpp"
#include "staff/staff_store.hpp"
#include "workflow_engine/channel_ids.hpp"
#include "workflows/validate.hpp"

namespace pelunox::workflow_assistant {

namespace {

constexpr std::string_view kFence = "```";

std::optional<Json> read_json(std::string_view text)
{
    // The last argument turns exceptions off, so bad text gives a discarded value. Further text
    // after the first JSON value counts as bad too.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// The text from the first "{" through the last "}".
std::optional<Json> outermost_braces(std::string_view text)
{
    size_t open = text.find('{');
    size_t close = text.rfind('}');
    // In: Sure {"a":1} ok, open is 5 and close is 11, so 7 characters are read. Two separate
    // objects give one span that does not parse.
    if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
        return std::nullopt;
    return read_json(text.substr(open, close - open + 1));
}

std::optional<Json> find_json(std::string_view answer)
{
    if (auto fenced = extract_fenced_json(answer))
        return fenced;
    if (auto object = memory_extract::extract_json_object(answer))
        return std::move(*object);
    return outermost_braces(unicode_trim(answer));
}

ParsedAssistantOutput unparseable(std::string_view answer)
{
    ParsedAssistantOutput out;
    out.errors.push_back("assistant returned unparseable JSON: " + utf8_first_chars(unicode_trim(answer), 200));
    return out;
}

std::vector<std::string> validation_problems(const AssistantHandle& app, const models::Workflow& workflow)
{
    std::vector<std::string> staff_names;
    // The same listing call that assistant_office_context prints from, so the graph is checked
    // against the names the model was offered.
    for (auto& member : app.staff().lock()->list_for(std::nullopt))
        staff_names.push_back(std::move(member.name));
    return workflows::validate(workflow, staff_names, workflow_engine::known_channel_ids(app));
}

}  // namespace

std::optional<Json> extract_fenced_json(std::string_view text)
{
    size_t fence = text.find(kFence);
    while (fence != std::string_view::npos) {
        std::string_view rest = text.substr(fence + kFence.size());
        // A block with another label keeps it in its content, fails to parse and is passed over.
        if (rest.size() >= 4 && rest.starts_with("json"))
            rest.remove_prefix(4);
        rest = unicode_trim_start(rest);
        size_t close = rest.find(kFence);
        if (close == std::string_view::npos)
            return std::nullopt;
        if (auto value = read_json(unicode_trim(rest.substr(0, close))))
            return value;
        // The next fence after this block's closing one opens the next block.
        std::string_view after = rest.substr(close + kFence.size());
        size_t next = after.find(kFence);
        if (next == std::string_view::npos)
            return std::nullopt;
        // Both change together: next is an offset into after, not into the old text.
        text = after;
        fence = next;
    }
    return std::nullopt;
}

ParsedAssistantOutput parse_assistant_output(const AssistantHandle& app, std::string_view answer)
{
    auto value = find_json(answer);
    if (!value)
        return unparseable(answer);
    ParsedAssistantOutput out;
    out.parsed = true;
    if (value->is_object()) {
        if (auto reply = value->find("reply"); reply != value->end() && reply->is_string())
            out.reply = reply->get<std::string>();
    }
    std::optional<Json> candidate;
    if (value->is_object()) {
        // A "workflow" member wins even when it is null, which means no graph. Only without that
        // member can a top-level "nodes" array make the whole object the graph.
        if (auto member = value->find("workflow"); member != value->end())
            candidate = *member;
        else if (auto nodes = value->find("nodes"); nodes != value->end() && nodes->is_array())
            candidate = *value;
    }
    if (!candidate || candidate->is_null())
        return out;
    // Has to run before candidate is moved out below. Either one shape error or the validator's
    // list is reported, never both.
    auto record = models::Workflow::from_json(*candidate);
    if (!record)
        out.errors.push_back("workflow shape invalid: " + record.error().message());
    else
        out.errors = validation_problems(app, *record);
    out.workflow = std::move(candidate);
    return out;
}

}  // namespace pelunox::workflow_assistant
