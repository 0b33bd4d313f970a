#include "addonstore/materialize.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "addonstore/inventory.hpp"
#include "agents/catalogue.hpp"
#include "core/json/json.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"
#include "mcp/manager.hpp"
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

bool copy_over(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

void persona_files(const fs::path& plugin_dir, const std::string& plugin, const fs::path& agents_dir)
{
    for (const char* folder : {"agents", "commands"}) {
        for (const auto& e : entries_of(plugin_dir / folder)) {
            std::error_code ec;
            if (!e.is_regular_file(ec) || e.path().extension() != ".md")
                continue;
            const std::string stem = utf8_or(e.path().stem(), "doc");
            fs::create_directories(agents_dir, ec);
            const auto target = agents_dir / (plugin + "-" + stem + ".md");
            if (!copy_over(e.path(), target))
                continue;
            auto text = stores::read_text_file(target);
            if (!text || !*text)
                continue;
            if ((*text)->size() >= 3 && (*text)->starts_with("---"))
                continue;
            std::string with_front = fmt::format("---\nname: {}-{}\ndescription: {} {} {}\n---\n\n{}", plugin, stem,
                                                 plugin, folder, stem, **text);
            (void)stores::atomic_write_text(target, with_front);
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
    for (const auto& e : entries_of(source)) {
        const std::string name = utf8_lossy(e.path().filename().string());
        if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end())
            continue;
        std::error_code ec;
        const auto dest = target / e.path().filename();
        if (e.is_symlink(ec) && e.is_directory(ec))
            continue;  // a linked folder may lead outside the plugin, or back up into it
        if (e.is_directory(ec)) {
            fs::create_directories(dest, ec);
            copy_dir_filtered(e.path(), dest);
        } else {
            copy_over(e.path(), dest);
        }
    }
}

std::vector<std::string> materialize_content_plugin(const AddonHandle& app, std::string_view company,
                                                    const std::string& plugin, const fs::path& plugin_dir)
{
    std::vector<std::string> made;
    const auto skills_dir = app.skills_for_company(company).dir();
    std::error_code ec;
    if (fs::is_regular_file(plugin_dir / "SKILL.md", ec)) {
        fs::create_directories(skills_dir / plugin, ec);
        copy_dir_filtered(plugin_dir, skills_dir / plugin);
        made.push_back(plugin);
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
        fs::create_directories(skills_dir / name, ec);
        if (copy_over(candidate, skills_dir / name / "SKILL.md"))
            made.push_back(name);
    }
    persona_files(plugin_dir, plugin, agents::personas_dir(app.data_dir));
    mcp_files(app, plugin_dir, plugin);
    return made;
}

}  // namespace pelunox::addonstore
