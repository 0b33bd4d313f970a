#include "cli/cmd/jobs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/live/text.hpp"
#include "cli/live/writer.hpp"
#include "cli/subcommands.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "models/data_dir.hpp"
#include "stores/ids.hpp"

namespace pelunox::cli::cmd {

namespace fs = std::filesystem;

namespace {

fs::path jobs_dir() { return models::resolve_data_dir() / "ai" / "jobs"; }

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    return utf8_well_formed(text) ? text : std::string();
}

std::string command_of(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string_view v = line;
        if (!v.starts_with("cmd = "))
            continue;
        while (v.starts_with("cmd = "))
            v.remove_prefix(6);
        while (!v.empty() && v.front() == '"')
            v.remove_prefix(1);
        while (!v.empty() && v.back() == '"')
            v.remove_suffix(1);
        return std::string(v);
    }
    return {};
}

}  // namespace

std::optional<std::uint64_t> parse_interval(std::string_view text)
{
    text = ascii_trim(text);
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    std::uint64_t n = 0;
    for (size_t i = 0; i < digits; ++i) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        if (n > (UINT64_MAX - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    std::string_view unit = text.substr(digits);
    std::uint64_t factor = 1;
    if (unit.empty() || unit == "s")
        factor = 1;
    else if (unit == "m")
        factor = 60;
    else if (unit == "h")
        factor = 3600;
    else if (unit == "d")
        factor = 86400;
    else
        return std::nullopt;
    // Past the 64-bit range the count saturates.
    if (n > UINT64_MAX / factor)
        return UINT64_MAX;
    return n * factor;
}

JobArgs scan_job_args(const std::vector<std::string>& words)
{
    JobArgs a;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--every") {
            if (i + 1 >= words.size())
                break;
            a.every = parse_interval(words[++i]);
        } else if (words[i] == "list" || words[i] == "ls") {
            continue;
        } else {
            a.task_words.push_back(words[i]);
        }
    }
    return a;
}

std::string toml_json_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7f)
            out += fmt::format("\\u{:04x}", u);
        else
            out += c;
    }
    return out + "\"";
}

std::string job_record(const std::string& id, std::optional<std::uint64_t> every, const std::string& task)
{
    std::string schedule = every ? "every " + std::to_string(*every) + "s" : "once";
    return "id = \"" + id + "\"\nstatus = \"created\"\nschedule = \"" + schedule + "\"\ncmd = " +
           toml_json_string(task) + "\n";
}

int list_jobs()
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code ec;
    for (fs::directory_iterator it(jobs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().stem().string();
        if (name.empty() || !utf8_well_formed(name))
            continue;
        entries.emplace_back(name, command_of(read_text(it->path())));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (entries.empty()) {
        live::to_stdout("No jobs yet. `pelunox cli job \"task text\" [--every 30m]`.\n");
        return 0;
    }
    std::string out = "Jobs (" + std::to_string(entries.size()) + "):\n";
    for (const auto& [name, command] : entries)
        out += "  " + name + "  " + live::clip_to(command, 60) + "\n";
    live::to_stdout(out);
    return 0;
}

int cmd_job(const std::vector<std::string>& words)
{
    JobArgs a = scan_job_args(words);
    if (a.task_words.empty())
        return list_jobs();
    std::string task;
    for (size_t i = 0; i < a.task_words.size(); ++i)
        task += (i ? " " : "") + a.task_words[i];
    fs::path dir = jobs_dir();
    std::string id = stores::new_id();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream file(dir / (id + ".toml"), std::ios::binary | std::ios::trunc);
    file << job_record(id, a.every, task);
    file.close();
    if (!file) {
        live::to_stderr("pelunox: cannot write the job record in " + dir.string() + "\n");
        return 2;
    }
    std::string out = "job " + id + " created \xC2\xB7 " + task + "\n";
    if (a.every)
        out += "  next run in ~" + std::to_string(*a.every) +
               "s (repeating). This CLI records jobs; a full scheduler is in the works.\n";
    live::to_stdout(out);
    return 0;
}

}  // namespace pelunox::cli::cmd
