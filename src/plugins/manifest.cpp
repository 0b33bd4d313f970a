/*
 * Turns the text of plugin.json, tools.json and nodes.json into plain structs, and searches a
 * plugin folder for its manifest. The readers that take a path load the file into a string and
 * pass it to the parser for that text. A parser checks the encoding, parses the JSON and picks
 * members out through StrictObject, which records faults instead of throwing, so ok() has to be
 * asked before a result counts. Manifest and tool list are all or nothing; read_node_def serves
 * two list parsers, one that gives up at the first bad entry and one that reports it and goes on.
 */
#include "plugins/manifest.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::plugins {

namespace {

// The members of one object, read with the shared rules: unknown keys are
// ignored, a present key must have the table's type, an aliased key may be
// given in one spelling only. Any fault marks the reader failed; the first
// one is kept in words.
class StrictObject {
public:
    // Keeps a reference to the value, so the parsed document must outlive the reader.
    explicit StrictObject(const Json& value) : value_(value), ok_(value.is_object())
    {
        if (!ok_)
            problem_ = "it is not an object";
    }
    bool ok() const { return ok_; }
    const std::string& problem() const { return problem_; }

    // The member under `key` (or its `alias`), nullptr when absent.
    const Json* find(std::string_view key, std::string_view alias = {})
    {
        // After a fault each later lookup yields nothing, so a caller can run through its fields
        // and test ok() once at the end.
        if (!ok_)
            return nullptr;
        auto a = value_.find(key);
        auto b = alias.empty() ? value_.end() : value_.find(alias);
        // Both spellings are refused even when their values agree. The nullptr then looks like an
        // absent key; ok() tells the two apart.
        if (a != value_.end() && b != value_.end()) {
            fail(fmt::format("\"{}\" and \"{}\" are both given", key, alias));
            return nullptr;
        }
        if (a != value_.end())
            return &*a;
        if (b != value_.end())
            return &*b;
        return nullptr;
    }

    std::string string(std::string_view key, std::string_view alias = {})
    {
        const Json* v = find(key, alias);
        if (!v)
            return {};
        // A JSON null is a present value of another type: "icon": null fails here, while a
        // left-out "icon" gives "".
        if (!v->is_string()) {
            fail(fmt::format("\"{}\" is not a string", key));
            return {};
        }
        return v->get<std::string>();
    }

    // A string that must be present.
    std::string required_string(std::string_view key)
    {
        // Tests presence, not content: "" passes. After this fault string() finds the reader
        // failed and returns at once, so the words "is missing" stay.
        if (ok_ && !value_.contains(key))
            fail(fmt::format("\"{}\" is missing", key));
        return string(key);
    }

    bool boolean(std::string_view key)
    {
        const Json* v = find(key);
        if (!v)
            return false;
        if (!v->is_boolean()) {
            fail(fmt::format("\"{}\" is not true or false", key));
            return false;
        }
        return v->get<bool>();
    }

    // The member whatever its type; an absent key gives a null Json.
    Json any(std::string_view key)
    {
        const Json* v = find(key);
        return v ? *v : Json();
    }

    // The default text serves where a nested reader's fault is passed up and nobody reads the
    // words.
    void fail(std::string problem = "is not valid")
    {
        if (ok_)
            problem_ = std::move(problem);
        ok_ = false;
    }

private:
    const Json& value_;
    bool ok_;
    std::string problem_;
};

std::optional<Json> parse_strict(std::string_view text)
{
    if (!utf8_well_formed(text))
        return std::nullopt;
    auto parsed = parse_json(text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    // An empty file inserts nothing, which sets failbit on `ss` but not badbit on `in`, so it
    // comes back as "" rather than nullopt.
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return ss.str();
}

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The struct is handed back even after a fault. The caller learns of it through `ok`, which is
// lowered here but not raised, so it must start as true.
std::optional<PluginUiDecl> read_ui(const Json& v, bool& ok)
{
    StrictObject o(v);
    PluginUiDecl ui;
    ui.route = o.string("route");
    ui.label_key = o.string("label_key", "labelKey");
    ui.label = o.string("label");
    ui.icon = o.string("icon");
    ui.after = o.string("after");
    ui.page = o.string("page");
    if (!o.ok())
        ok = false;
    return ui;
}

// One empty result from read_one drops the items already gathered. An empty JSON list is a valid
// result, distinct from nullopt.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> parse_list(std::string_view text, ReadOne read_one)
{
    auto doc = parse_strict(text);
    if (!doc || !doc->is_array())
        return std::nullopt;
    std::vector<T> out;
    for (const Json& item : *doc) {
        auto one = read_one(item);
        if (!one)
            return std::nullopt;
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace

// All six keys are written even when their text is empty, so an undeclared key reads as "".
Json ui_to_json(const PluginUiDecl& ui)
{
    Json j = Json::object();
    j["route"] = ui.route;
    j["label_key"] = ui.label_key;
    j["label"] = ui.label;
    j["icon"] = ui.icon;
    j["after"] = ui.after;
    j["page"] = ui.page;
    return j;
}

std::optional<fs::path> manifest_in(const fs::path& folder)
{
    // The first hit wins: a plugin.json in .claude-plugin hides one in .codex-plugin.
    for (const char* sub : kManifestFolders) {
        fs::path p = folder / sub / "plugin.json";
        if (is_file(p))
            return p;
    }
    return std::nullopt;
}

std::optional<fs::path> find_plugin_manifest(const fs::path& folder)
{
    if (auto p = manifest_in(folder))
        return p;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    // directory_iterator has no specified order, so with manifests in two sub-folders their names
    // do not decide which one is returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec))
            continue;
        if (auto p = manifest_in(it->path()))
            return p;
    }
    return std::nullopt;
}

std::optional<PluginManifest> parse_plugin_manifest(std::string_view text)
{
    auto doc = parse_strict(text);
    if (!doc)
        return std::nullopt;
    StrictObject top(*doc);
    PluginManifest m;
    m.name = top.string("name");
    m.version = top.string("version");
    m.description = top.string("description");
    m.icon = top.string("icon");
    std::string title;
    // Each nested object has its own reader and its own fault flag. A fault must be passed up by
    // hand, because the final test asks `top` alone: "runtime": {"entry": 5} fails r, then px,
    // then top, and the manifest is refused.
    if (const Json* ext = top.find("pelunox")) {
        StrictObject px(*ext);
        title = px.string("title");
        if (const Json* rt = px.find("runtime")) {
            StrictObject r(*rt);
            m.runtime.type = r.string("type");
            m.runtime.entry = r.string("entry");
            if (!r.ok())
                px.fail();
        }
        m.api_alias = px.string("api_alias", "apiAlias");
        // A null "ui" counts as none declared. Without the is_null test read_ui would see a value
        // that is no object, and the whole manifest would be refused.
        if (const Json* ui = px.find("ui"); ui && !ui->is_null()) {
            bool ok = true;
            m.ui = read_ui(*ui, ok);
            if (!ok)
                px.fail();
        }
        if (!px.ok())
            top.fail();
    }
    if (!top.ok() || unicode_blank(m.name))
        return std::nullopt;
    m.title = unicode_blank(title) ? m.name : title;
    // Covers a missing "pelunox" block, a missing "runtime" and an empty "type" alike.
    if (m.runtime.type.empty())
        m.runtime.type = "none";
    return m;
}

std::optional<PluginManifest> read_plugin_manifest(const fs::path& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    return parse_plugin_manifest(*text);
}

std::optional<std::vector<PluginToolDef>> parse_tool_defs(std::string_view text)
{
    // A tool without "parameters" gets null and one without "sensitive" gets false, but a wrong
    // type such as "sensitive": "yes" loses the whole list.
    return parse_list<PluginToolDef>(text, [](const Json& item) -> std::optional<PluginToolDef> {
        StrictObject o(item);
        PluginToolDef t;
        t.name = o.required_string("name");
        t.description = o.string("description");
        t.parameters = o.any("parameters");
        t.sensitive = o.boolean("sensitive");
        if (!o.ok())
            return std::nullopt;
        return t;
    });
}

namespace {

// One entry of "nodes.json"; what is wrong with it when it does not read.
std::optional<PluginNodeDef> read_node_def(const Json& item, std::string& problem)
{
    StrictObject o(item);
    PluginNodeDef n;
    n.kind = o.required_string("kind");
    n.title = o.string("title");
    n.category = o.string("category");
    n.icon = o.string("icon");
    n.fields = o.any("fields");
    n.defaults = o.any("defaults");
    // nullptr has two causes, which the o.ok() test below separates: no such key, or a fault (both
    // spellings given, or an earlier field of the wrong type) whose text must stand. An empty list
    // passes and gives a kind without routes.
    const Json* routes = o.find("routes", "outputs");
    if (o.ok() && !routes)
        o.fail("\"routes\" is missing (the list of the kind's route names, also accepted as \"outputs\")");
    else if (routes && !routes->is_array())
        o.fail("\"routes\" is not a list of route names");
    else if (routes)
        for (const Json& r : *routes) {
            if (!r.is_string()) {
                o.fail("\"routes\" holds something other than route names");
                break;
            }
            n.routes.push_back(r.get<std::string>());
        }
    if (!o.ok()) {
        problem = o.problem();
        return std::nullopt;
    }
    return n;
}

}  // namespace

std::optional<std::vector<PluginNodeDef>> parse_node_defs(std::string_view text)
{
    return parse_list<PluginNodeDef>(text, [](const Json& item) {
        std::string problem;
        return read_node_def(item, problem);
    });
}

NodeDefList parse_node_list(std::string_view text)
{
    NodeDefList out;
    auto doc = parse_strict(text);
    if (!doc || !doc->is_array()) {
        out.problems.push_back("the file is not a JSON list of node kinds; no node kind is loaded from it");
        return out;
    }
    for (std::size_t i = 0; i < doc->size(); ++i) {
        const Json& item = (*doc)[i];
        std::string problem;
        if (auto node = read_node_def(item, problem)) {
            out.nodes.push_back(std::move(*node));
            continue;
        }
        // Entries count from 1. The kind comes from the raw item, as no node exists to ask;
        // without a text there the label stays "entry 2".
        std::string label = fmt::format("entry {}", i + 1);
        if (item.is_object())
            if (auto kind = item.find("kind"); kind != item.end() && kind->is_string())
                label += fmt::format(" (kind \"{}\")", kind->get_ref<const std::string&>());
        out.problems.push_back(fmt::format("{}: {}; that entry is skipped", label, problem));
    }
    return out;
}

std::vector<PluginToolDef> read_tool_defs(const fs::path& plugin_dir)
{
    auto text = read_file(plugin_dir / "tools.json");
    if (!text)
        return {};
    return parse_tool_defs(*text).value_or(std::vector<PluginToolDef>{});
}

NodeDefList read_node_list(const fs::path& plugin_dir)
{
    const fs::path path = plugin_dir / "nodes.json";
    // Tested first because read_file gives nullopt for a missing file too, and that case must not
    // become a problem line.
    if (!is_file(path))
        return {};
    auto text = read_file(path);
    if (!text)
        return NodeDefList{{}, {"the file cannot be read; no node kind is loaded from it"}};
    return parse_node_list(*text);
}

}  // namespace pelunox::plugins
