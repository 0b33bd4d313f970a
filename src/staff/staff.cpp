#include "staff/staff.hpp"

#include <algorithm>

namespace pelunox::staff {

namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

Json string_array(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

}  // namespace

std::string default_brief() { return "brief.md"; }

bool plain_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

Json StaffAssignment::to_json() const
{
    Json out = Json::object();
    out["workspace"] = workspace;
    out["task"] = task;
    out["channels"] = string_array(channels);
    out["enabled"] = enabled;
    return out;
}

Json StaffGuard::to_json() const
{
    Json out = Json::object();
    out["scope"] = string_array(scope);
    out["confirm_on"] = string_array(confirm_on);
    return out;
}

fs::path Staff::brief_path() const { return dir / (plain_file_name(brief) ? brief : default_brief()); }

std::vector<std::string> Staff::workspaces() const
{
    std::vector<std::string> ids;
    for (const auto& a : assignments)
        ids.push_back(a.workspace);
    return sorted_unique(std::move(ids));
}

std::vector<std::string> Staff::all_skills() const { return sorted_unique(skills); }

const StaffAssignment* Staff::assignment(const std::string& workspace) const
{
    for (const auto& a : assignments)
        if (a.workspace == workspace)
            return &a;
    return nullptr;
}

std::optional<StaffAssignment> Staff::assignment_owned(const std::string& workspace) const
{
    if (const auto* a = assignment(workspace))
        return *a;
    return std::nullopt;
}

std::optional<StaffAssignment> Staff::primary_assignment() const
{
    if (assignments.empty())
        return std::nullopt;
    return assignments.front();
}

Json Staff::to_json() const
{
    Json out = Json::object();
    out["name"] = name;
    out["title"] = title;
    out["company"] = company;
    out["model"] = model;
    out["skills"] = string_array(skills);
    Json list = Json::array();
    for (const auto& a : assignments)
        list.push_back(a.to_json());
    out["assignments"] = std::move(list);
    out["brief"] = brief;
    out["enabled"] = enabled;
    out["guard"] = guard.to_json();
    return out;
}

}  // namespace pelunox::staff
