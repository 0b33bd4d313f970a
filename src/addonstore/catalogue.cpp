/*
 * Fetches the store's listing of one kind and joins it with what is installed locally. The answer
 * passes through the strict readers into item records, and elements that do not read are dropped
 * without failing the listing. Transport, status and parse failures end the request before the
 * local state is collected. After that each record is written back as JSON and its version
 * compared with the installed one to find updates.
 */
#include "addonstore/catalogue.hpp"

#include <boost/asio/this_coro.hpp>

#include "addonstore/inventory.hpp"
#include "core/blocking.hpp"

namespace pelunox::addonstore {

namespace {

// Strict readers of one key: absent keeps the default; present with another
// type refuses the whole item.
bool take_text(const Json& obj, const char* key, std::string& out)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    // A JSON null is present and not a string, so "icon": null refuses the item instead of keeping
    // the default.
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool take_flag(const Json& obj, const char* key, bool& out)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

bool take_count(const Json& obj, const char* key, std::uint64_t& out)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    // Negative numbers and floats fail this test: 12 is taken, -1 and 3.0 are refused.
    if (!it->is_number_unsigned())
        return false;
    out = it->get<std::uint64_t>();
    return true;
}

bool take_any(const Json& obj, const char* key, Json& out)
{
    // Takes a value of whatever type, null included, and returns true in either case so that it
    // fits the && chain of from_json.
    if (auto it = obj.find(key); it != obj.end())
        out = *it;
    return true;
}

bool take_rating(const Json& obj, StoreSkillRating& out)
{
    auto it = obj.find("rating");
    if (it == obj.end())
        return true;
    if (!it->is_object())
        return false;
    // An average of 4 is read as 4.0, while the count must be unsigned. Either key may be missing
    // and then stays 0.
    if (auto a = it->find("average"); a != it->end()) {
        if (!a->is_number())
            return false;
        out.average = a->get<double>();
    }
    return take_count(*it, "count", out.count);
}

}  // namespace

std::optional<StoreSkillItem> StoreSkillItem::from_json(const Json& v)
{
    // The name is checked apart because take_text accepts an absent key; an empty name still
    // passes.
    if (!v.is_object() || !v.contains("name"))
        return std::nullopt;
    StoreSkillItem i;
    // Stops at the first refused key. The half-filled record is then discarded, so the readers
    // need not undo what they wrote.
    const bool ok = take_text(v, "name", i.name) && take_text(v, "type", i.type) &&
                    take_text(v, "description", i.description) && take_text(v, "version", i.version) &&
                    take_text(v, "author", i.author) && take_flag(v, "isOfficial", i.isOfficial) &&
                    take_count(v, "downloads", i.downloads) && take_count(v, "sizeBytes", i.sizeBytes) &&
                    take_text(v, "updatedAt", i.updatedAt) && take_rating(v, i.rating) &&
                    take_count(v, "comments_count", i.comments_count) && take_text(v, "category", i.category) &&
                    take_text(v, "icon", i.icon) && take_text(v, "displayName", i.displayName) &&
                    take_any(v, "title_i18n", i.title_i18n) && take_any(v, "description_i18n", i.description_i18n) &&
                    take_text(v, "homepage", i.homepage) && take_any(v, "components", i.components);
    if (!ok)
        return std::nullopt;
    return i;
}

Json StoreSkillItem::to_json() const
{
    Json rating_json = Json::object();
    rating_json["average"] = rating.average;
    rating_json["count"] = rating.count;
    Json o = Json::object();
    o["name"] = name;
    o["type"] = type;
    o["description"] = description;
    o["version"] = version;
    o["author"] = author;
    o["isOfficial"] = isOfficial;
    o["downloads"] = downloads;
    o["sizeBytes"] = sizeBytes;
    o["updatedAt"] = updatedAt;
    o["rating"] = std::move(rating_json);
    o["comments_count"] = comments_count;
    o["category"] = category;
    o["icon"] = icon;
    o["displayName"] = displayName;
    o["title_i18n"] = title_i18n;
    o["description_i18n"] = description_i18n;
    o["homepage"] = homepage;
    o["components"] = components;
    return o;
}

std::string catalogue_url(std::string_view type)
{
    if (type == "skill")
        return store_base() + "/skills/";
    if (type == "plugin")
        return store_base() + "/plugins/";
    if (type == "mcp")
        return store_base() + "/mcp/";
    if (type == "pack")
        return store_base() + "/packs/";
    // The match is exact, so "" also ends here, although store_list counts an item with an empty
    // type as a skill.
    return store_base();
}

asio::awaitable<StoreAnswer> store_list(AddonHandle app, std::string company, std::string type)
{
    auto executor = co_await asio::this_coro::executor;
    auto client = http_client(executor);
    http::Request req;
    req.url = catalogue_url(type);
    auto sent = co_await client->fetch(std::move(req));
    if (!sent)
        co_return store_unreachable(sent.error());
    if (sent->status < 200 || sent->status > 299)
        co_return store_error(static_cast<std::uint16_t>(sent->status), sent->body);
    auto parsed = parse_json(sent->body);
    if (!parsed)
        co_return failure(502, "bad store json: " + parsed.error().message());

    // Points into parsed, which must outlive the loop below. An array under "skills" wins; with
    // "skills" null and an array under "addons", the latter is used. With neither, the answer is
    // still 200 with an empty listing.
    const Json* list = nullptr;
    if (parsed->is_object()) {
        if (auto it = parsed->find("skills"); it != parsed->end() && it->is_array())
            list = &*it;
        else if (auto it2 = parsed->find("addons"); it2 != parsed->end() && it2->is_array())
            list = &*it2;
    }
    Json items = Json::array();
    std::vector<StoreSkillItem> read;
    if (list)
        for (const auto& element : *list)
            if (auto item = StoreSkillItem::from_json(element))
                read.push_back(std::move(*item));

    // The local state is read from disk on the blocking pool.
    struct Local {
        InstalledVersions versions;
        std::vector<std::string> skills, plugins, mcp;
    };
    // The reference to app stays valid because the parameter lives in the coroutine frame, which
    // is suspended while the lambda runs.
    auto collect = [&app, company] {
        Local l;
        l.versions = installed_versions(app, company);
        l.skills = local_skill_names(app, company);
        l.plugins = local_plugin_names(app.data_dir);
        l.mcp = local_mcp_names(app.data_dir);
        return l;
    };
    const Local local = co_await run_blocking(std::move(collect));
    const auto& versions = local.versions;
    Json updates = Json::object();
    for (const auto& item : read) {
        items.push_back(item.to_json());
        // Installed versions are keyed by kind and name, so an empty type has to become "skill"
        // before the lookup; the listed item keeps its "".
        const std::string kind = item.type.empty() ? "skill" : item.type;
        auto it = versions.find({kind, item.name});
        // Equal, older or empty store versions give no update. With 1.9.0 installed and 1.10.0 in
        // the store, the second piece decides, 10 against 9, and an entry is made.
        if (it == versions.end() || !version_gt(item.version, it->second))
            continue;
        Json entry = Json::object();
        entry["type"] = kind;
        entry["installed_version"] = it->second;
        entry["store_version"] = item.version;
        // The kind prefix keeps a skill and a plugin of the same name apart. A repeated item
        // overwrites its entry, so updates_count counts distinct keys.
        updates[kind + ":" + item.name] = std::move(entry);
    }

    auto names_json = [](const std::vector<std::string>& names) {
        Json a = Json::array();
        for (const auto& n : names)
            a.push_back(n);
        return a;
    };
    // Both sizes are taken before items and updates are moved into the answer, since moved-from
    // values can no longer be relied on for them.
    const auto count = items.size();
    const auto updates_count = updates.size();
    Json out = Json::object();
    out["ok"] = true;
    out["skills"] = std::move(items);
    out["count"] = count;
    out["installed"] = names_json(local.skills);
    out["installed_plugins"] = names_json(local.plugins);
    out["installed_mcp"] = names_json(local.mcp);
    out["updates"] = std::move(updates);
    out["updates_count"] = updates_count;
    co_return StoreAnswer{200, std::move(out)};
}

asio::awaitable<StoreAnswer> store_detail(std::filesystem::path data_dir, std::string name)
{
    std::string url = item_url(name);
    std::string method = "GET";
    std::optional<Json> no_body;
    auto answer = co_await store_json_call(std::move(data_dir), std::move(method), std::move(url), std::move(no_body));
    co_return answer;
}

}  // namespace pelunox::addonstore
