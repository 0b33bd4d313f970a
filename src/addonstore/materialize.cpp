#include "addonstore/materialize.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "addonstore/inventory.hpp"
#include "agents/catalogue.hpp"
#include "core/json/json.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"
#include "mcp/manager.hpp"
#include "platform/held_files.hpp"
#include "platform/process.hpp"
#include "stores/files.hpp"

namespace pelunox::addonstore {

namespace {

constexpr std::array<std::string_view, 7> kLeftOut = {"env",           ".git",          "__pycache__",   "node_modules",
                                                      ".zcode-plugin", ".codex-plugin", ".claude-plugin"};

std::vector<fs::directory_entry> entries_of(const fs::path& dir)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(*it);
    return out;
}

std::string utf8_or(const fs::path& p, std::string_view fallback)
{
    std::string s = p.string();
    return utf8_well_formed(s) ? s : std::string(fallback);
}

// Everything written into a skill's folder (or the persona folder) is
// written from a folder held open, name by name, never by a path: the
// model's shell may have left a link at any name there (to a file or a
// folder outside), and what lies at a name the add-on has is replaced by
// the add-on's item, never written through.

bool plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The folder `dir` made when missing and held; the caller's own folder, so
// a link on its way is the user's and is followed.
platform::UniqueFd held_made(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    return platform::UniqueFd(platform::held::open_at(AT_FDCWD, dir, O_PATH | O_DIRECTORY));
}

// The regular file `from`, opened for reading (never blocked by a FIFO).
platform::UniqueFd open_source(const fs::path& from, struct stat& st)
{
    platform::UniqueFd in(platform::held::open_at(AT_FDCWD, from, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return in;
}

// Copies the regular file `from` as the file `name` of the held folder `at`,
// with its permissions: a new file made there and renamed over the name.
bool copy_over(const fs::path& from, int at, const std::string& name)
{
    struct stat st {};
    auto in = open_source(from, st);
    if (!in || !plain_name(name))
        return false;
    return platform::held::replace_from(at, name, st.st_mode & 0777, in.get()).has_value();
}

void copy_into(const fs::path& source, int target)
{
    for (const auto& e : entries_of(source)) {
        const std::string raw = e.path().filename().string();
        const std::string name = utf8_lossy(raw);
        if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end())
            continue;
        std::error_code ec;
        if (e.is_symlink(ec) && e.is_directory(ec))
            continue;  // a linked folder may lead outside the plugin, or back up into it
        if (e.is_directory(ec)) {
            if (auto folder = platform::held::folder_at(target, raw))
                copy_into(e.path(), folder.get());
        } else {
            copy_over(e.path(), target, raw);
        }
    }
}

void persona_files(const fs::path& plugin_dir, const std::string& plugin, const fs::path& agents_dir)
{
    platform::UniqueFd agents;
    for (const char* folder : {"agents", "commands"}) {
        for (const auto& e : entries_of(plugin_dir / folder)) {
            std::error_code ec;
            if (!e.is_regular_file(ec) || e.path().extension() != ".md")
                continue;
            const std::string stem = utf8_or(e.path().stem(), "doc");
            struct stat st {};
            auto in = open_source(e.path(), st);
            if (!in)
                continue;
            auto text = platform::held::read_all(in.get());
            if (!text)
                continue;
            if (!agents)
                agents = held_made(agents_dir);
            if (!agents)
                return;
            if (!(text->size() >= 3 && text->starts_with("---")))
                *text = fmt::format("---\nname: {}-{}\ndescription: {} {} {}\n---\n\n{}", plugin, stem, plugin, folder,
                                    stem, *text);
            if (const std::string file = plugin + "-" + stem + ".md"; plain_name(file))
                (void)platform::held::replace(agents.get(), file, st.st_mode & 0777, *text);
        }
    }
}

void mcp_files(const AddonHandle& app, const fs::path& plugin_dir, const std::string& plugin)
{
    auto text = stores::read_text_file(plugin_dir / ".mcp.json");
    if (!text || !*text)
        return;
    auto parsed = parse_json(**text);
    if (!parsed)
        return;
    Json servers = Json::object();
    if (parsed->is_object())
        if (auto it = parsed->find("mcpServers"); it != parsed->end() && it->is_object())
            servers = *it;
    for (const auto& [key, server] : servers.items()) {
        if (!server.is_object())
            continue;
        auto cmd = server.find("command");
        if (cmd == server.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
            continue;
        std::vector<std::string> args;
        if (auto a = server.find("args"); a != server.end() && a->is_array())
            for (const auto& v : *a)
                if (v.is_string())
                    args.push_back(v.get<std::string>());
        const auto file = mcp_config_dir(app.data_dir) / (plugin + "-" + mcp_file_key(key) + ".toml");
        (void)stores::atomic_write_text(file, mcp_server_toml(cmd->get<std::string>(), args));
    }
    if (app.mcp)
        app.mcp->reload_configs();
}

}  // namespace

std::string mcp_server_toml(const std::string& command, const std::vector<std::string>& args)
{
    std::string list;
    for (const auto& a : args) {
        if (!list.empty())
            list += ", ";
        list += toml_basic_string(a);
    }
    return fmt::format("command = {}\nargs = [{}]\ntype = \"stdio\"\n", toml_basic_string(command), list);
}

std::string mcp_file_key(std::string_view key)
{
    std::string out;
    size_t i = 0;
    while (i < key.size()) {
        const auto u = static_cast<unsigned char>(key[i]);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            out += key[i++];
            continue;
        }
        // One "-" per character: a multi-byte UTF-8 character counts once.
        auto ch = utf8_decode(key, i);
        i += ch.size > 0 ? ch.size : 1;
        out += '-';
    }
    return out;
}

void copy_dir_filtered(const fs::path& source, const fs::path& target)
{
    platform::UniqueFd to(platform::held::open_at(AT_FDCWD, target, O_PATH | O_DIRECTORY));
    if (to)
        copy_into(source, to.get());
}

std::vector<std::string> materialize_content_plugin(const AddonHandle& app, std::string_view company,
                                                    const std::string& plugin, const fs::path& plugin_dir)
{
    std::vector<std::string> made;
    std::error_code ec;
    platform::UniqueFd skills;
    auto skill_folder = [&](const std::string& name) {
        if (!skills)
            skills = held_made(app.skills_for_company(company).dir());
        return skills ? platform::held::folder_at(skills.get(), name) : platform::UniqueFd();
    };
    if (fs::is_regular_file(plugin_dir / "SKILL.md", ec)) {
        if (auto folder = skill_folder(plugin)) {
            copy_into(plugin_dir, folder.get());
            made.push_back(plugin);
        }
    }
    for (const auto& e : entries_of(plugin_dir / "skills")) {
        fs::path candidate;
        if (e.is_directory(ec))
            candidate = e.path() / "SKILL.md";
        else if (e.path().filename() == "SKILL.md")
            candidate = e.path();
        else
            continue;
        if (!fs::is_regular_file(candidate, ec))
            continue;
        const std::string name = plugin + "-" + utf8_or(e.path().filename(), "skill");
        auto folder = skill_folder(name);
        if (folder && copy_over(candidate, folder.get(), "SKILL.md"))
            made.push_back(name);
    }
    persona_files(plugin_dir, plugin, agents::personas_dir(app.data_dir));
    mcp_files(app, plugin_dir, plugin);
    return made;
}

}  // namespace pelunox::addonstore
