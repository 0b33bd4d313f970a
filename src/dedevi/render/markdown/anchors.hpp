#pragma once
// HTML ids for the targets of internal links: headings take the GitHub
// slug of their text, linked bookmarks become <a id> elements, unlinked
// bookmarks vanish.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::markdown {

struct Resolved {
    std::string id;
    bool emit = false;
};

class AnchorMap {
public:
    std::optional<std::string_view> html_id(std::string_view name) const;
    std::optional<std::string_view> fragment(std::string_view name) const;
    bool contains(std::string_view name) const { return map_.count(std::string(name)) != 0; }
    void set(std::string name, Resolved r) { map_.emplace(std::move(name), std::move(r)); }

private:
    std::unordered_map<std::string, Resolved> map_;
};

namespace anchors {

// Ids handed out so far, with the next suffix to try for each base.
class UsedIds {
public:
    std::string unique(const std::string& wanted);

private:
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, size_t> next_;
};

AnchorMap resolve_anchors(const Document& document);
void for_each_link_target(const std::vector<Inline>& inlines, std::unordered_set<std::string>& targets);
void for_each_anchor(const std::vector<Inline>& inlines, const std::function<void(const std::string&)>& action);
std::string gfm_slug(std::string_view text);
std::string bookmark_slug(std::string_view name);

}  // namespace anchors

}  // namespace pelunox::dedevi::markdown
