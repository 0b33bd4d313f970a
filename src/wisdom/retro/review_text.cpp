/*
 * Words the two model calls of a review and turns their replies back into typed values. The gate
 * texts are answered by a yes or no that parse_gate reads, the distill texts by a list that
 * parse_edits reads. Both readers cut the JSON out of the reply with cut_json, and edit_of then
 * checks each list item. The key names stand both in the prompt texts and in the readers, so they
 * have to change together. No state is kept between calls.
 */
#include "wisdom/retro/review_text.hpp"

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::wisdom::retro {

namespace {

// A reply may wrap its object in prose or a code fence, so only the outer brace span is parsed:
// `Sure: {"a":1} ok` gives `{"a":1}`. Two separate objects fall into one span, which is not valid
// JSON. In "} {" the last "}" comes before the first "{"; the `close < open` test catches that
// before the unsigned length below could wrap around.
Result<Json> cut_json(std::string_view reply)
{
    size_t open = reply.find('{');
    size_t close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return fail("no JSON in gate response");
    return parse_json(reply.substr(open, close - open + 1));
}

// A missing key and a value of another type both give nullopt, so the defaults chosen in edit_of
// cover both cases.
std::optional<std::string> text_member(const Json& v, const char* key)
{
    auto it = v.find(key);
    if (it == v.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<DistilledEdit> edit_of(const Json& v)
{
    if (!v.is_object())
        return std::nullopt;
    DistilledEdit e;
    e.action = text_member(v, "action").value_or("create");
    // The match is exact: "Create" drops the whole edit, while a missing or non-string action has
    // already become "create". The kind below works the same way, with "rule" as its default.
    if (e.action != "create" && e.action != "update" && e.action != "delete")
        return std::nullopt;
    e.kind = text_member(v, "kind").value_or("rule");
    if (e.kind != "skill" && e.kind != "rule")
        return std::nullopt;
    e.intent = text_member(v, "intent").value_or("");
    // An edit without an instruction has nothing to propose, so a missing, non-string or
    // whitespace-only intent drops it.
    if (unicode_blank(e.intent))
        return std::nullopt;
    e.trigger = text_member(v, "trigger");
    // The distill prompt asks for empty text when there is no condition or target; turning "" into
    // an absent value leaves callers one case to test instead of two.
    if (e.trigger && e.trigger->empty())
        e.trigger.reset();
    e.target = text_member(v, "target");
    if (e.target && e.target->empty())
        e.target.reset();
    e.reason = text_member(v, "reason").value_or("");
    return e;
}

}  // namespace

// The header's extern declaration gives this const external linkage; without it a namespace-scope
// const would be private to this source.
const std::string_view kRetroTrigger = "run completed with durable-step count ≥ min";

std::string gate_prompt()
{
    return "You are the automatic self-review gate.\n"
           "\n"
           "Decide whether this checkpoint should run a self-review. The self-review only proposes durable, reusable "
           "lessons (rules or skills) for a human to review later — it never applies anything by itself.\n"
           "Approve when the trajectory contains evidence useful to future turns: a repeated failure, a reusable "
           "tactic or workflow, or an existing rule/skill contradicted by experience.\n"
           "Reject one-off noise, unsupported hypotheses, and transient tool outputs.\n"
           "Return JSON only: {\"shouldRefine\": true|false, \"rationale\": \"short reason\"}";
}

std::string distill_prompt()
{
    return "You distill a finished agent session into durable lessons for the assistant. The assistant is a "
           "general-purpose assistant (not coding-only): it manages personas, staff (e.g. a social media manager), "
           "workflows and everyday tasks.\n"
           "\n"
           "Propose edits ONLY when there is clear, evidence-backed, reusable value: a repeated failure, a reusable "
           "tactic or procedure, or an existing rule/skill contradicted by experience. Prefer an empty edits array "
           "over speculative lessons.\n"
           "You propose LARGE CONCEPTS only: rules (always/never instructions) and skills (reusable procedures). "
           "Never propose plain facts or user preferences — those are captured automatically by the memory-notes "
           "pipeline and must not appear here.\n"
           "Return JSON only — an object with an \"edits\" array. Each edit:\n"
           "{\"action\": \"create\"|\"update\"|\"delete\", \"kind\": \"rule\"|\"skill\", \"intent\": \"one concise "
           "imperative sentence\", \"trigger\": \"condition or empty\", \"target\": \"slug/name of the artifact to "
           "update or delete, or empty for create\", \"reason\": \"evidence-backed justification\"}";
}

std::string gate_message(std::string_view overview, std::string_view conversation)
{
    return "Trigger: " + std::string(kRetroTrigger) + "\n\nCurrent state overview:\n" + std::string(overview) +
           "\n\nConversation tail:\n" + std::string(conversation) +
           "\n\nReturn shouldRefine=true only when the trajectory contains evidence useful to future turns.Reject "
           "one-off noise and task-specific details.";
}

std::string distill_message(std::string_view overview, std::string_view conversation)
{
    // parse_gate passes on only a boolean, so the rationale line carries the fixed trigger text
    // and not the gate model's own words.
    return "Gate rationale: " + std::string(kRetroTrigger) + "\n\nCurrent rules and skills overview:\n" +
           std::string(overview) + "\n\nConversation tail:\n" + std::string(conversation) +
           "\n\nProduce the minimal set of durable edits. For \"rule\": the intent becomes a rule file. For "
           "\"skill\": the intent describes a reusable procedure. Prefer create for new lessons; use update/delete "
           "only when you can name the exact existing artifact in \"target\". Return an empty edits array when "
           "there is nothing durable.";
}

// An error means that no JSON could be read; false means that it was read but holds no clear yes.
// The string "true" is not a boolean and counts as no.
Result<bool> parse_gate(std::string_view reply)
{
    auto v = TRY(cut_json(reply));
    if (!v.is_object())
        return false;
    auto it = v.find("shouldRefine");
    if (it == v.end() || !it->is_boolean())
        return false;
    return it->get<bool>();
}

std::vector<DistilledEdit> parse_edits(std::string_view reply)
{
    std::vector<DistilledEdit> out;
    auto v = cut_json(reply);
    if (!v || !v->is_object())
        return out;
    auto it = v->find("edits");
    if (it == v->end() || !it->is_array())
        return out;
    // Items are judged one by one: of three edits with a bad kind in the second, the first and
    // third are returned in their order.
    for (const auto& item : *it)
        if (auto e = edit_of(item))
            out.push_back(std::move(*e));
    return out;
}

}  // namespace pelunox::wisdom::retro
