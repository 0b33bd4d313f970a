/*
 * Builds the JSON of a question while it waits and once it is closed. Both forms get the same id
 * from the request id, which lets the closed part take the place of the waiting one. Each builder
 * passes its part through tag_question_part for the agent and tool fields.
 */
#include "questions/question_part.hpp"

#include "models/part_kind.hpp"

namespace pelunox::questions {

std::string part_id(std::string_view request_id) { return "question-" + std::string(request_id); }

Json tag_question_part(Json part, std::string_view agent)
{
    // Anything but an object comes back unchanged, as it cannot hold the fields added below.
    if (!part.is_object())
        return part;
    if (!part.contains("agent"))
        part["agent"] = std::string(agent);
    if (!part.contains("tool")) {
        auto kind = part.find("kind");
        if (models::part_kind(part) == models::PartKind::Question && kind != part.end() && kind->is_string()) {
            const auto& k = kind->get_ref<const std::string&>();
            // The kind "ask" gives the tool "ask_user"; a kind "plan" would give "plan".
            part["tool"] = k == "ask" ? std::string("ask_user") : k;
        }
    }
    return part;
}

Json waiting_part(std::string_view request_id, std::string_view question, const std::vector<std::string>& options,
                  std::string_view kind)
{
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Question);
    part["id"] = part_id(request_id);
    part["question"] = std::string(question);
    part["options"] = options;
    part["answer"] = "";
    part["state"] = "waiting";
    // Set before tagging, because the tool name is derived from it.
    part["kind"] = std::string(kind);
    return tag_question_part(std::move(part), "main");
}

Json closed_part(std::string_view request_id, std::string_view question, std::string_view answer,
                 std::string_view kind)
{
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Question);
    part["id"] = part_id(request_id);
    part["question"] = std::string(question);
    part["answer"] = std::string(answer);
    part["state"] = "answered";
    part["kind"] = std::string(kind);
    return tag_question_part(std::move(part), "main");
}

}  // namespace pelunox::questions
