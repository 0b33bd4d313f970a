/*
 * Keeps provider records in memory and in a JSON file, with all changes taking one path. A public
 * setter passes a small function down; change_model and change_models narrow it to one record, and
 * update runs it on the freshly read map, seals the keys and asks for a write when the function
 * returned true. Each key lives as a pair, the clear text and its protected text, and a clear key
 * beside an empty protected text is one still to be sealed. Code that replaces a key must
 * therefore clear its protected text too.
 */
#include "stores/provider_store.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "models/efforts.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/provider_host.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::stores {

namespace fs = std::filesystem;
using models::Model;
using models::Provider;

namespace {

// The caller trims first. Only A-Z are lowered, by hand, so the result does not depend on the
// locale: "CuStOm" matches, and "customs" already fails on its length.
bool is_custom(std::string_view trimmed)
{
    static constexpr std::string_view word = "custom";
    if (trimmed.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = trimmed[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// A name that says nothing: blank, or "custom" in any letter case.
bool is_unnamed(std::string_view name)
{
    auto t = unicode_trim(name);
    return t.empty() || is_custom(t);
}

// Splits a stored key text into the key and the text kept for the file.
void open_key(const std::string& stored, std::string& clear, std::string& file, std::string& reason)
{
    auto opened = protect::unprotect(stored);
    switch (opened.kind) {
    // A plain key has no protected text yet; leaving the file text empty makes the next changed
    // write seal it.
    case protect::Kind::plain:
        clear = stored;
        file.clear();
        break;
    // The stored text is kept beside the key, so seal_key reuses it and an unchanged key goes back
    // as it was.
    case protect::Kind::readable:
        clear = std::move(opened.value);
        file = stored;
        break;
    // An empty clear text with a file text set is the state that api_key_unreadable and
    // tools_key_unreadable test for.
    case protect::Kind::unreadable:
        clear.clear();
        file = stored;
        reason = std::move(opened.reason);
        break;
    }
}

// Protects a key only when it has no protected text yet. An empty key stays empty, a text already
// present is left alone, and on failure the file text is unchanged.
Result<void> seal_key(const std::string& clear, std::string& file)
{
    if (clear.empty() || !file.empty())
        return ok();
    file = TRY(protect::protect(clear));
    return ok();
}

// Dropping the protected text is what makes the new key reach the file: seal_key would otherwise
// keep the old text. Setting an empty key thus also discards a text that could not be unprotected.
void set_api_key(StoredProvider& sp, std::string key)
{
    sp.provider.api_key = std::move(key);
    sp.api_key_file.clear();
}

// Keeps the tools key pair in step, as set_api_key does for the other one.
void set_tools_key(StoredProvider& sp, std::string key)
{
    sp.provider.tools_key = std::move(key);
    sp.tools_key_file.clear();
}

// Pairs apply in order, so the last of two with the same name wins. Other member names, such as
// "id" or "models", are ignored.
void apply_patch(StoredProvider& sp, const ProviderPatch& patch)
{
    auto& p = sp.provider;
    for (const auto& [key, value] : patch) {
        const std::string* s = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
        if (key == "name") {
            if (s)
                p.name = *s;
        } else if (key == "base_url") {
            // A value that is not a string leaves the other fields alone, but here it still
            // normalises the URL already held.
            p.base_url = providers::normalize_base_url(s ? *s : p.base_url);
        } else if (key == "api_key") {
            if (s)
                set_api_key(sp, *s);
        } else if (key == "tools_base_url") {
            if (s)
                p.tools_base_url = *s;
        } else if (key == "tools_key") {
            if (s)
                set_tools_key(sp, *s);
        }
    }
}

// The pointer refers into the vector and must not be used after models are added or removed. With
// duplicate ids the first one is returned.
Model* find_model(std::vector<Model>& models, std::string_view id)
{
    for (auto& m : models)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Folds providers that share a normalised base URL into the first of them
// (by id). Returns whether anything was merged.
bool merge_duplicates(std::map<std::string, StoredProvider>& map)
{
    // Maps each normalised URL to the first id seen with it. The map is walked in id order, so if
    // "a1" has "host/v1" and "b2" has "host/v1/", a1 is the keeper and b2 is folded into it.
    std::map<std::string, std::string> keeper_of;
    // Duplicates are only noted during the walk and taken out afterwards, because removing the
    // entry the loop stands on would break its step to the next.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [id, sp] : map) {
        std::string url = providers::normalize_base_url(sp.provider.base_url);
        // Providers without a URL are not treated as duplicates of each other.
        if (url.empty())
            continue;
        auto [it, fresh] = keeper_of.try_emplace(url, id);
        if (!fresh)
            pairs.emplace_back(id, it->second);
    }
    for (const auto& [dup_id, keeper_id] : pairs) {
        // The extracted node keeps the record alive until the end of this turn. A keeper is never
        // itself listed as a duplicate, so the at() below finds it.
        auto node = map.extract(dup_id);
        StoredProvider& dup = node.mapped();
        StoredProvider& keeper = map.at(keeper_id);
        if (keeper.provider.name.empty() && !dup.provider.name.empty())
            keeper.provider.name = dup.provider.name;
        // Either half counts as having a key, so a keeper's key that cannot be unprotected is not
        // replaced by the duplicate's.
        bool keeper_has_key = !keeper.provider.api_key.empty() || !keeper.api_key_file.empty();
        bool dup_has_key = !dup.provider.api_key.empty() || !dup.api_key_file.empty();
        if (!keeper_has_key && dup_has_key) {
            // Both halves must be copied together; a clear key beside the protected text of
            // another key would be saved as that other key.
            keeper.provider.api_key = dup.provider.api_key;
            keeper.api_key_file = dup.api_key_file;
        }
        // On a shared model id the keeper's record wins: keeper models x, y and duplicate models
        // y, z give x, y, z.
        for (auto& m : dup.provider.models)
            if (!find_model(keeper.provider.models, m.id))
                keeper.provider.models.push_back(std::move(m));
    }
    return !pairs.empty();
}

// Names blank or "custom" providers after their base URL. Returns whether a
// name changed.
bool name_unnamed(std::map<std::string, StoredProvider>& map)
{
    bool changed = false;
    for (auto& [id, sp] : map) {
        if (!is_unnamed(sp.provider.name))
            continue;
        auto name = providers::name_from_base_url(sp.provider.base_url);
        // An equal name is not reported as a change. Without this test a URL whose host is
        // "custom" would cause a write at every load.
        if (name && *name != sp.provider.name) {
            sp.provider.name = std::move(*name);
            changed = true;
        }
    }
    return changed;
}

}  // namespace

namespace providers {

std::string normalize_base_url(std::string_view base_url)
{
    auto t = unicode_trim(base_url);
    // Removes all slashes at the end, so "host/v1//" becomes "host/v1", and a text of nothing but
    // slashes becomes empty.
    while (!t.empty() && t.back() == '/')
        t.remove_suffix(1);
    return std::string(t);
}

}  // namespace providers

Result<StoredProvider> StoredProvider::from_json(const Json& v)
{
    StoredProvider sp;
    sp.provider = TRY(Provider::from_json(v));
    // The stored texts are moved out first because open_key writes its clear result into the same
    // members. Passing a member as both input and output would wipe the text before it is kept for
    // the file.
    std::string api = std::move(sp.provider.api_key);
    std::string tools = std::move(sp.provider.tools_key);
    open_key(api, sp.provider.api_key, sp.api_key_file, sp.unreadable_reason);
    open_key(tools, sp.provider.tools_key, sp.tools_key_file, sp.unreadable_reason);
    return sp;
}

Json StoredProvider::to_json() const
{
    Json j = provider.to_json();
    // Replaces whatever the record's own form holds under these two names, so the protected texts
    // are what gets saved.
    j["api_key"] = api_key_file;
    j["tools_key"] = tools_key_file;
    return j;
}

ProviderStore::ProviderStore(std::optional<fs::path> dir) : dir_(dir ? std::move(*dir) : workspaces::default_folder())
{
    // A folder that cannot be made is only logged, and loading is still tried.
    if (auto r = create_private_dir(dir_); !r)
        log::linef("providers", "{}", r.error().to_string());
    map_ = load_json_map<StoredProvider>(file());
    for (const auto& [id, sp] : map_) {
        if (sp.api_key_unreadable())
            log::linef("providers", "the api_key of provider \"{}\" cannot be unprotected ({}); it is kept as stored",
                       id, sp.unreadable_reason);
        if (sp.tools_key_unreadable())
            log::linef("providers", "the tools_key of provider \"{}\" cannot be unprotected ({}); it is kept as stored",
                       id, sp.unreadable_reason);
    }
    // Merging comes first so that a keeper with an empty name can take its duplicate's name before
    // one is derived from the URL. The two results are kept in variables because a merge must not
    // skip the naming, as a short-circuiting || would.
    auto tidied = update([](Map& map) -> Result<bool> {
        bool merged = merge_duplicates(map);
        bool named = name_unnamed(map);
        return merged || named;
    });
    if (!tidied)
        log::linef("providers", "cannot save {}: {}", file().string(), tidied.error().to_string());
}

Result<void> ProviderStore::update(const std::function<Result<bool>(Map&)>& change)
{
    // The change sees the map read under the lock, not map_ as it was before, so callbacks look
    // records up by id and must not rely on references taken earlier.
    return update_json_map_if<StoredProvider>(file(), map_, [&](Map& next) -> Result<bool> {
        bool changed = TRY(change(next));
        // Returning here also skips sealing, so a plain key found in the file stays plain until
        // some change is written.
        if (!changed)
            return false;
        // Goes over all providers, not just the changed one, because the whole map is written.
        for (auto& [id, sp] : next) {
            auto sealed = seal_key(sp.provider.api_key, sp.api_key_file);
            if (sealed)
                sealed = seal_key(sp.provider.tools_key, sp.tools_key_file);
            // One key that cannot be protected fails the whole change, and the error names its
            // provider.
            if (!sealed)
                return fail(std::move(sealed.error()).with_context("protecting the keys of provider \"" + id + "\""));
        }
        return true;
    });
}

std::optional<Provider> ProviderStore::get_provider(std::string_view id) const
{
    // The map compares std::string keys only, hence the conversion for the lookup.
    auto it = map_.find(std::string(id));
    if (it == map_.end())
        return std::nullopt;
    return it->second.provider;
}

std::vector<Provider> ProviderStore::list_providers() const
{
    // The copies come out in byte order of their ids, not in order of creation.
    std::vector<Provider> out;
    out.reserve(map_.size());
    for (const auto& [id, sp] : map_)
        out.push_back(sp.provider);
    return out;
}

// The first pass covers all providers before the second starts. If provider a has only an ordinary
// enabled model and provider b has an enabled default, b's model is returned.
std::optional<std::pair<Provider, Model>> ProviderStore::default_model() const
{
    // map_ iterates by id in byte order.
    for (const auto& [id, sp] : map_)
        for (const auto& m : sp.provider.models)
            if (m.is_default && m.enabled)
                return std::pair{sp.provider, m};
    for (const auto& [id, sp] : map_)
        for (const auto& m : sp.provider.models)
            if (m.enabled)
                return std::pair{sp.provider, m};
    return std::nullopt;
}

Result<Provider> ProviderStore::create_provider(std::string_view name, std::string_view base_url,
                                                std::string_view api_key)
{
    // Normalising before the lookup lets "host/v1/" match a provider held as "host/v1".
    std::string url = providers::normalize_base_url(base_url);
    std::string trimmed(unicode_trim(name));
    bool explicit_name = !is_unnamed(trimmed);
    // A blank or "custom" name gives way to one derived from the URL, and stays as typed, trimmed,
    // when the URL yields none.
    std::string final_name = trimmed;
    if (!explicit_name)
        if (auto n = providers::name_from_base_url(url))
            final_name = std::move(*n);

    Provider out;
    TRY(update([&](Map& map) -> Result<bool> {
        // An empty URL matches no existing provider, so such a call adds a new record.
        if (!url.empty()) {
            for (auto& [id, sp] : map) {
                if (sp.provider.base_url != url)
                    continue;
                ProviderPatch patch;
                // An existing provider with this URL is updated instead of duplicated. It keeps
                // its id and models, takes the new key, and changes its name only when the caller
                // gave a real one.
                if (explicit_name)
                    patch.emplace_back("name", final_name);
                patch.emplace_back("base_url", url);
                patch.emplace_back("api_key", std::string(api_key));
                apply_patch(sp, patch);
                out = sp.provider;
                return true;
            }
        }
        std::string id = new_id();
        // The check runs against the map just read under the lock, so ids added by other processes
        // are seen too.
        while (map.contains(id))
            id = new_id();
        StoredProvider sp;
        // The initialisers go by position and must follow the member order of Provider. The
        // protected texts start empty, which makes update seal the key.
        sp.provider = Provider{id, final_name, url, std::string(api_key), {}, "", ""};
        // Copied before the record is moved into the map.
        out = sp.provider;
        map.emplace(id, std::move(sp));
        return true;
    }));
    return out;
}

Result<std::optional<Provider>> ProviderStore::update_provider(std::string_view id, const ProviderPatch& patch)
{
    // Stays empty for an unknown id, which counts as success without a write. On a failed save TRY
    // returns the error instead.
    std::optional<Provider> out;
    TRY(update([&](Map& map) -> Result<bool> {
        auto it = map.find(std::string(id));
        if (it == map.end())
            return false;
        apply_patch(it->second, patch);
        out = it->second.provider;
        return true;
    }));
    return out;
}

Result<void> ProviderStore::delete_provider(std::string_view id)
{
    return update([&](Map& map) -> Result<bool> {
        // An unknown id erases nothing and is no error.
        map.erase(std::string(id));
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::change_models(
    std::string_view provider_id, const std::function<bool(std::vector<Model>&)>& change)
{
    std::optional<Provider> out;
    TRY(update([&](Map& map) -> Result<bool> {
        auto it = map.find(std::string(provider_id));
        if (it == map.end())
            return false;
        bool changed = change(it->second.provider.models);
        // Copied after the change and also when nothing changed, so an empty result means an
        // unknown provider, not an unchanged one.
        out = it->second.provider;
        return changed;
    }));
    return out;
}

Result<std::optional<Provider>> ProviderStore::change_model(std::string_view provider_id,
                                                            std::string_view model_id,
                                                            const std::function<bool(Model&)>& change)
{
    return change_models(provider_id, [&](std::vector<Model>& models) {
        Model* m = find_model(models, model_id);
        // An unknown model reports no change, so nothing is written and the caller still gets the
        // provider.
        return m && change(*m);
    });
}

Result<std::optional<Provider>> ProviderStore::add_model(std::string_view provider_id, std::string_view model_id,
                                                         std::string_view name)
{
    return change_models(provider_id, [&](std::vector<Model>& models) {
        // A model already present keeps its name and settings, even if another name is passed.
        if (find_model(models, model_id))
            return false;
        // An empty name falls back to the model id.
        models.push_back(Model::hinted(std::string(model_id), std::string(name.empty() ? model_id : name)));
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::remove_model(std::string_view provider_id, std::string_view model_id)
{
    return change_models(provider_id, [&](std::vector<Model>& models) {
        // Removes all models with this id, whereas change_model touches only the first.
        return std::erase_if(models, [&](const Model& m) { return m.id == model_id; }) > 0;
    });
}

Result<std::optional<Provider>> ProviderStore::prune_models(std::string_view provider_id,
                                                            const std::vector<std::string>& keep)
{
    return change_models(provider_id, [&](std::vector<Model>& models) {
        // An empty keep list removes every model; ids in it that the provider lacks are ignored.
        return std::erase_if(models, [&](const Model& m) {
                   return std::find(keep.begin(), keep.end(), m.id) == keep.end();
               }) > 0;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_name(std::string_view provider_id,
                                                              std::string_view model_id, std::string_view name)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        if (m.name == name)
            return false;
        m.name = std::string(name);
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_tier(std::string_view provider_id,
                                                              std::string_view model_id, std::string_view tier)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        // An unset tier differs from an empty one, so setting "" on a model without a tier is a
        // change.
        if (m.tier && *m.tier == tier)
            return false;
        m.tier = std::string(tier);
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_tools(std::string_view provider_id,
                                                               std::string_view model_id,
                                                               const std::vector<std::string>& tools)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        if (m.tools == tools)
            return false;
        m.tools = tools;
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_enabled(std::string_view provider_id,
                                                                 std::string_view model_id, bool enabled)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        // The default model cannot be switched off.
        if ((!enabled && m.is_default) || m.enabled == enabled)
            return false;
        m.enabled = enabled;
        return true;
    });
}

namespace {

// An unset field differs from false, so storing false for the first time returns true and gets
// written.
bool set_flag(std::optional<bool>& field, bool value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

Result<std::optional<Provider>> ProviderStore::set_model_thinking(std::string_view provider_id,
                                                                  std::string_view model_id, bool thinking)
{
    return change_model(provider_id, model_id, [&](Model& m) { return set_flag(m.supports_thinking, thinking); });
}

Result<std::optional<Provider>> ProviderStore::set_model_image_support(std::string_view provider_id,
                                                                       std::string_view model_id, bool image)
{
    return change_model(provider_id, model_id, [&](Model& m) { return set_flag(m.supports_image, image); });
}

Result<std::optional<Provider>> ProviderStore::set_model_modalities(std::string_view provider_id,
                                                                    std::string_view model_id, bool image,
                                                                    bool audio, bool video)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        // Each flag is set in its own statement; chaining the calls with || would stop at the
        // first change and leave the others unset.
        bool a = set_flag(m.supports_image, image);
        bool b = set_flag(m.supports_audio, audio);
        bool c = set_flag(m.supports_video, video);
        return a || b || c;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_effort_format(std::string_view provider_id,
                                                                       std::string_view model_id,
                                                                       std::string_view format)
{
    return change_model(provider_id, model_id, [&](Model& m) {
        if (m.effort_format && *m.effort_format == format)
            return false;
        m.effort_format = std::string(format);
        return true;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_reasoning_effort(std::string_view provider_id,
                                                                          std::string_view model_id,
                                                                          std::string_view effort)
{
    // Choosing an effort also makes it supported and turns thinking on. For a model with nothing
    // set, "high" gives the effort "high", the list {"high"} and supports_thinking true.
    return change_model(provider_id, model_id, [&](Model& m) {
        bool changed = false;
        if (!m.reasoning_effort || *m.reasoning_effort != effort) {
            m.reasoning_effort = std::string(effort);
            changed = true;
        }
        if (!m.supported_efforts) {
            m.supported_efforts.emplace();
            changed = true;
        }
        auto& list = *m.supported_efforts;
        if (std::find(list.begin(), list.end(), effort) == list.end()) {
            list.emplace_back(effort);
            // Sorted again after the addition, so the list follows the same ordering as in
            // set_model_supported_efforts.
            models::sort_efforts(list);
            changed = true;
        }
        // set_flag stands first because || would skip it once changed is true, and thinking would
        // stay off.
        return set_flag(m.supports_thinking, true) || changed;
    });
}

Result<std::optional<Provider>> ProviderStore::set_model_supported_efforts(std::string_view provider_id,
                                                                           std::string_view model_id,
                                                                           const std::vector<std::string>& efforts)
{
    // Sorted before the comparison below, since the list is stored in sorted form.
    std::vector<std::string> sorted = efforts;
    models::sort_efforts(sorted);
    return change_model(provider_id, model_id, [&](Model& m) {
        bool changed = false;
        if (!m.supported_efforts || *m.supported_efforts != sorted) {
            m.supported_efforts = sorted;
            changed = true;
        }
        // An empty list turns thinking off, any other turns it on. As above, set_flag must come
        // before changed.
        changed = set_flag(m.supports_thinking, !sorted.empty()) || changed;
        std::optional<std::string> preferred;
        // Takes the first of these levels that the list holds: {"low", "medium"} gives "medium"
        // and {"low", "xhigh"} gives "xhigh". With none of the four, preferred stays unset.
        for (std::string_view level : {"high", "xhigh", "medium", "low"}) {
            if (std::find(sorted.begin(), sorted.end(), level) != sorted.end()) {
                preferred = std::string(level);
                break;
            }
        }
        // The chosen effort is replaced even if the new list still holds it: "low" becomes "high"
        // when both are supported. An unset preference clears it.
        if (m.reasoning_effort != preferred) {
            m.reasoning_effort = preferred;
            changed = true;
        }
        return changed;
    });
}

}  // namespace pelunox::stores
