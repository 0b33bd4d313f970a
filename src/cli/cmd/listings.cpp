#include "cli/cmd/listings.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "cli/live/writer.hpp"
#include "cli/subcommands.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_service.hpp"
#include "models/data_dir.hpp"
#include "agents/catalogue.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::cli::cmd {

std::string masked_key(std::string_view key)
{
    if (key.size() < 12)
        return "\xE2\x80\xA6";
    size_t cut = 6;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(key.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string session_line(const models::Session& s)
{
    return "  " + s.id + "  " + quoted_literal(utf8_first_chars(s.title, 40)) + "  " +
           std::to_string(s.message_count) + " msgs  $" + fmt::format("{:.3f}", s.cost) + "\n";
}

std::string agent_persona(const std::string& name) { return agents::persona(name); }

int cmd_agent_list(const std::vector<std::string>& words)
{
    cmd_agents(words);
    return 0;
}

int cmd_agents(const std::vector<std::string>& words)
{
    if (!words.empty() && !words[0].empty()) {
        live::to_stdout("# agent `" + words[0] + "`\n\n" + agent_persona(words[0]) + "\n");
        return 0;
    }
    std::string out;
    size_t count = 0;
    for (const auto& a : agents::list())
        if (!a.builtin) {
            out += "  - " + a.name + "\n";
            ++count;
        }
    if (count == 0)
        live::to_stdout("No agent files in " + agents::personas_dir().string() +
                        ". Add `<name>.md` (frontmatter + persona) to install one.\n");
    else
        live::to_stdout("Installed agents (" + std::to_string(count) + "):\n" + out);
    return 0;
}

int cmd_memory(const std::vector<std::string>& words)
{
    auto data_dir = models::resolve_data_dir();
    auto service = memory::MemoryService::open_for(data_dir, "default");
    std::string word = words.empty() ? "" : words[0];
    if (word == "stats") {
        live::to_stdout(service.stats() + "\n");
        return 0;
    }
    if (word == "clear") {
        std::error_code ec;
        auto dir = data_dir / "ai" / "memory";
        std::filesystem::remove_all(dir, ec);
        if (ec) {
            live::to_stderr("pelunox: cannot clear " + dir.string() + ": " + ec.message() + "\n");
            return 2;
        }
        live::to_stdout("Memory cleared.\n");
        return 0;
    }
    auto entries = service.list();
    if (entries.empty()) {
        live::to_stdout("No memories stored yet.\n");
        return 0;
    }
    std::string out = "Memories (" + std::to_string(entries.size()) + "):\n";
    for (const auto& e : entries)
        out += "  " + e.to_row() + "\n";
    live::to_stdout(out);
    return 0;
}

// The listings read one store each: they open it alone, in the folder the
// application state keeps it in, instead of building every store and
// manager of the data directory.
int cmd_models(const std::vector<std::string>&)
{
    auto providers = stores::ProviderStore(models::resolve_data_dir() / "config").list_providers();
    if (providers.empty()) {
        live::to_stdout("No providers configured in ~/.pelunox/data/providers.json.\n"
                        "Add one (name, base_url, api_key, models) to start using the CLI.\n");
        return 0;
    }
    std::string out;
    for (const auto& p : providers) {
        out += p.name + "\n";
        if (!p.base_url.empty())
            out += "  base_url: " + p.base_url + "\n";
        if (!p.api_key.empty())
            out += "  api_key:  " + masked_key(p.api_key) + "\n";
        for (const auto& m : p.models)
            out += "  - " + m.id + "\n";
        if (p.models.empty())
            out += "  (no models)\n";
    }
    live::to_stdout(out);
    return 0;
}

int cmd_sessions()
{
    auto sessions = stores::SessionStore(models::resolve_data_dir() / "activity" / "sessions").list_sessions("");
    if (sessions.empty()) {
        live::to_stdout("No sessions yet.\n");
        return 0;
    }
    std::string out = "Recent sessions:\n";
    for (size_t i = 0; i < sessions.size() && i < 20; ++i)
        out += session_line(sessions[i]);
    live::to_stdout(out);
    return 0;
}

}  // namespace pelunox::cli::cmd
