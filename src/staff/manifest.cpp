#include "staff/manifest.hpp"

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/log.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::staff {

namespace {

// ---- reading ----

bool read_text(const toml::node* node, std::string& out)
{
    if (!node)
        return true;
    if (!node->is_string())
        return false;
    out = *node->value<std::string>();
    return true;
}

bool read_bool(const toml::node* node, bool& out)
{
    if (!node)
        return true;
    if (!node->is_boolean())
        return false;
    out = *node->value<bool>();
    return true;
}

bool read_texts(const toml::node* node, std::vector<std::string>& out)
{
    if (!node)
        return true;
    const toml::array* arr = node->as_array();
    if (!arr)
        return false;
    out.clear();
    for (const auto& item : *arr) {
        if (!item.is_string())
            return false;
        out.push_back(*item.value<std::string>());
    }
    return true;
}

// A record's fields in declaration order: from a table by key, or from an
// array of values by position (trailing values may be left out).
class Fields {
public:
    explicit Fields(const toml::node& node) : table_(node.as_table()), array_(node.as_array()) {}
    bool is_record() const { return table_ || array_; }
    const toml::node* at(size_t index, const char* key) const
    {
        if (table_)
            return table_->get(key);
        return index < array_->size() ? array_->get(index) : nullptr;
    }

private:
    const toml::table* table_;
    const toml::array* array_;
};

std::optional<StaffAssignment> read_assignment(const toml::node& node)
{
    Fields f(node);
    if (!f.is_record())
        return std::nullopt;
    StaffAssignment a;
    const toml::node* workspace = f.at(0, "workspace");
    if (!workspace || !read_text(workspace, a.workspace) || !read_text(f.at(1, "task"), a.task) ||
        !read_texts(f.at(2, "channels"), a.channels) || !read_bool(f.at(3, "enabled"), a.enabled))
        return std::nullopt;
    return a;
}

std::optional<StaffGuard> read_guard(const toml::node& node)
{
    Fields f(node);
    if (!f.is_record())
        return std::nullopt;
    StaffGuard g;
    if (!read_texts(f.at(0, "scope"), g.scope) || !read_texts(f.at(1, "confirm_on"), g.confirm_on))
        return std::nullopt;
    return g;
}

std::optional<Staff> read_staff(const toml::table& t)
{
    Staff s;
    const toml::node* name = t.get("name");
    if (!name || !read_text(name, s.name) || !read_text(t.get("title"), s.title) ||
        !read_text(t.get("company"), s.company) || !read_text(t.get("model"), s.model) ||
        !read_texts(t.get("skills"), s.skills) || !read_text(t.get("brief"), s.brief) ||
        !read_bool(t.get("enabled"), s.enabled))
        return std::nullopt;
    if (const toml::node* list = t.get("assignments")) {
        const toml::array* arr = list->as_array();
        if (!arr)
            return std::nullopt;
        for (const auto& item : *arr) {
            auto a = read_assignment(item);
            if (!a)
                return std::nullopt;
            s.assignments.push_back(std::move(*a));
        }
    }
    if (const toml::node* guard = t.get("guard")) {
        auto g = read_guard(*guard);
        if (!g)
            return std::nullopt;
        s.guard = std::move(*g);
    }
    return s;
}

// ---- writing ----

// A text that is valid UTF-8 as TOML requires; invalid bytes become U+FFFD.
std::string valid_utf8(const std::string& text)
{
    if (utf8_well_formed(text))
        return text;
    std::string out;
    for (size_t at = 0; at < text.size();) {
        Utf8Char ch = utf8_decode(text, at);
        if (ch.valid)
            out.append(text, at, ch.size);
        else
            utf8_append(out, 0xFFFD);
        at += ch.size;
    }
    return out;
}

std::string text_value(const std::string& text) { return toml_basic_string(valid_utf8(text)); }

std::string list_value(const std::vector<std::string>& items)
{
    if (items.empty())
        return "[]";
    if (items.size() == 1)
        return "[ " + text_value(items.front()) + " ]";
    std::string out = "[\n";
    for (const auto& item : items)
        out += "    " + text_value(item) + ",\n";
    return out + "]";
}

void key_line(std::string& out, const char* key, const std::string& value)
{
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

}  // namespace

namespace {

// The record each manifest text last read as, per file: a store reads every
// manifest at its load (the catalogue builds a store of its own for each
// listing), and then only a changed text is parsed again. Keyed by the text
// itself, so no change is ever missed. Process-wide on purpose: an entry is
// the parse of exactly that text at that absolute path, the same for every
// root, so roots sharing it cannot see each other's state, and the stores
// built for one listing each still find the records read before.
struct ReadManifests {
    struct Read {
        std::string text;
        std::optional<Staff> staff;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Read> by_path;
};

ReadManifests& read_manifests()
{
    static ReadManifests reads;
    return reads;
}

std::optional<Staff> parse_manifest(const std::string& text, const std::filesystem::path& path);

}  // namespace

std::optional<Staff> load_manifest(const std::filesystem::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text || !utf8_well_formed(**text))
        return std::nullopt;
    auto& reads = read_manifests();
    {
        std::lock_guard lock(reads.mutex);
        if (auto it = reads.by_path.find(path.string()); it != reads.by_path.end() && it->second.text == **text)
            return it->second.staff;
    }
    auto staff = parse_manifest(**text, path);
    std::lock_guard lock(reads.mutex);
    reads.by_path[path.string()] = ReadManifests::Read{**text, staff};
    return staff;
}

namespace {

std::optional<Staff> parse_manifest(const std::string& text, const std::filesystem::path& path)
{
    std::optional<Staff> staff;
    try {
        toml::table t = toml::parse(text);
        staff = read_staff(t);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    if (!staff)
        return std::nullopt;
    staff->dir = path.parent_path();
    if (!plain_file_name(staff->brief)) {
        log::linef("staff", "'{}': brief '{}' is not a file name in the member folder; using {}", staff->name,
                   staff->brief, default_brief());
        staff->brief = default_brief();
    }
    return staff;
}

}  // namespace

std::string manifest_text(const Staff& s)
{
    std::string out;
    key_line(out, "name", text_value(s.name));
    key_line(out, "title", text_value(s.title));
    key_line(out, "company", text_value(s.company));
    key_line(out, "model", text_value(s.model));
    key_line(out, "skills", list_value(s.skills));
    if (s.assignments.empty())
        key_line(out, "assignments", "[]");
    key_line(out, "brief", text_value(s.brief));
    key_line(out, "enabled", s.enabled ? "true" : "false");
    for (const auto& a : s.assignments) {
        out += "\n[[assignments]]\n";
        key_line(out, "workspace", text_value(a.workspace));
        key_line(out, "task", text_value(a.task));
        key_line(out, "channels", list_value(a.channels));
        key_line(out, "enabled", a.enabled ? "true" : "false");
    }
    out += "\n[guard]\n";
    key_line(out, "scope", list_value(s.guard.scope));
    key_line(out, "confirm_on", list_value(s.guard.confirm_on));
    return out;
}

Result<void> save_manifest(const Staff& staff)
{
    auto written = stores::atomic_write_text(staff.manifest_path(), manifest_text(staff));
    if (!written)
        return fail("cannot write staff.toml: " + written.error().message());
    return ok();
}

}  // namespace pelunox::staff
