/*
 * Builds one finished tool part from the blocks of a reply in which the provider ran a search
 * itself. Two independent scans of the same list supply the query and the rendered results, and
 * web_search_part joins them in one object. Blocks are not paired by id, so after several searches
 * the part holds the first usable query and the first result block.
 */
#include "agent/persist/persist_blocks.hpp"

#include <string>

#include "models/part_kind.hpp"
#include "stores/ids.hpp"

namespace pelunox::agent {

namespace {

bool has_type(const Json& block, std::string_view type)
{
    if (!block.is_object())
        return false;
    auto it = block.find("type");
    return it != block.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

std::string search_query(const std::vector<Json>& blocks)
{
    for (const Json& b : blocks) {
        if (!has_type(b, "server_tool_use"))
            continue;
        auto input = b.find("input");
        if (input == b.end() || !input->is_object())
            continue;
        // A block without a string query does not end the search, as a later one may still have
        // it.
        auto q = input->find("query");
        if (q != input->end() && q->is_string())
            return q->get<std::string>();
    }
    return {};
}

std::string results_text(const std::vector<Json>& blocks)
{
    Json results;  // null without a result block
    for (const Json& b : blocks)
        if (has_type(b, "web_search_tool_result")) {
            // The first result block ends the scan even when it lacks "content"; results then
            // stays null.
            if (auto c = b.find("content"); c != b.end())
                results = *c;
            break;
        }
    if (!results.is_array())
        return results.dump();
    std::string out;
    bool first = true;
    for (const Json& r : results) {
        if (!first)
            out += '\n';
        first = false;
        // Written before the object check, so an entry that is not an object still gets a bare "-
        // " line.
        out += "- ";
        if (!r.is_object())
            continue;
        if (auto t = r.find("title"); t != r.end() && t->is_string())
            out += t->get_ref<const std::string&>();
        if (auto u = r.find("url"); u != r.end() && u->is_string() && !u->get_ref<const std::string&>().empty())
            out += " (" + u->get<std::string>() + ")";
    }
    return out;
}

}  // namespace

Json web_search_part(const std::vector<Json>& blocks)
{
    std::string query = search_query(blocks);
    Json input = Json::object();
    if (!query.empty())
        input["query"] = std::move(query);
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Tool);
    part["id"] = "tool-provider-" + stores::new_id();
    part["name"] = "web_search";
    part["input"] = std::move(input);
    part["output"] = results_text(blocks);
    part["state"] = "complete";
    return part;
}

}  // namespace pelunox::agent
