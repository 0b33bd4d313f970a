#pragma once
// The store catalogue as the user interface browses it: the item and rating
// records (read strictly by key and type, written back with all eighteen
// keys), the listing with what is installed and which installed addons have
// a newer store version, and one addon's detail page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "addonstore/client.hpp"
#include "addonstore/handle.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::addonstore {

struct StoreSkillRating {
    double average = 0;
    std::uint64_t count = 0;
};

struct StoreSkillItem {
    std::string name;
    std::string type;  // "skill", "plugin", "mcp", "pack"; "" counts as "skill"
    std::string description;
    std::string version;
    std::string author;
    bool isOfficial = false;
    std::uint64_t downloads = 0;
    std::uint64_t sizeBytes = 0;
    std::string updatedAt;
    StoreSkillRating rating;
    std::uint64_t comments_count = 0;
    std::string category;
    std::string icon;
    std::string displayName;
    Json title_i18n;
    Json description_i18n;
    std::string homepage;
    Json components;

    // Nothing when the value is not an item: not an object, no "name", or a
    // known key holding another JSON type.
    static std::optional<StoreSkillItem> from_json(const Json& value);
    // All eighteen keys in order.
    Json to_json() const;
};

// The catalogue URL of a kind: "skill" -> STORE_BASE/skills/, "plugin" ->
// /plugins/, "mcp" -> /mcp/, "pack" -> /packs/; anything else STORE_BASE.
std::string catalogue_url(std::string_view type);

// GET /api/addons: the store's items of the kind with the local state of
// the company (installed names and available updates).
Awaitable<StoreAnswer> store_list(AddonHandle app, std::string company, std::string type);

// GET /api/addons/{name}/detail: the store's detail JSON under "result".
Awaitable<StoreAnswer> store_detail(std::filesystem::path data_dir, std::string name);

}  // namespace pelunox::addonstore
