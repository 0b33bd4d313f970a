#include "skills/server/server_record.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/json/json.hpp"
#include "platform/proc.hpp"
#include "stores/files.hpp"

namespace pelunox::skills::server {

namespace fs = std::filesystem;

fs::path server_record_path(const fs::path& skills_dir, const fs::path& skill_dir)
{
    return skills_dir / ".servers" / (skill_dir.filename().string() + ".json");
}

void write_server_record(const fs::path& skills_dir, const fs::path& skill_dir, pid_t pid, std::uint16_t port)
{
    Json record = Json::object();
    record["pid"] = static_cast<std::int64_t>(pid);
    record["started"] = platform::process_start_time(pid).value_or(0);
    record["port"] = port;
    record["owner"] = static_cast<std::int64_t>(::getpid());
    record["owner_started"] = platform::process_start_time(::getpid()).value_or(0);
    const fs::path path = server_record_path(skills_dir, skill_dir);
    (void)stores::atomic_write_text(path, record.dump());  // its folder made private
}

void remove_server_record(const fs::path& skills_dir, const fs::path& skill_dir)
{
    std::error_code ec;
    fs::remove(server_record_path(skills_dir, skill_dir), ec);
}

void remove_server_record_of(const fs::path& skills_dir, const fs::path& skill_dir, pid_t pid)
{
    if (auto record = read_server_record(skills_dir, skill_dir); record && record->pid == pid)
        remove_server_record(skills_dir, skill_dir);
}

std::optional<ServerRecord> read_server_record(const fs::path& skills_dir, const fs::path& skill_dir)
{
    std::ifstream in(server_record_path(skills_dir, skill_dir), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    ServerRecord r;
    r.pid = static_cast<pid_t>(parsed->value("pid", std::int64_t{0}));
    r.started = parsed->value("started", std::int64_t{0});
    r.port = static_cast<std::uint16_t>(parsed->value("port", 0u));
    r.owner = static_cast<pid_t>(parsed->value("owner", std::int64_t{0}));
    r.owner_started = parsed->value("owner_started", std::int64_t{0});
    if (r.pid < 2)
        return std::nullopt;
    return r;
}

bool record_still_running(const ServerRecord& record, const fs::path& skill_dir)
{
    if (!platform::pid_running(record.pid))
        return false;
    auto started = platform::process_start_time(record.pid);
    if (!started || *started != record.started)
        return false;
    // A pid given to another program since is never signalled: the server
    // was started with "--dir <skill folder>".
    std::ifstream in("/proc/" + std::to_string(record.pid) + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string want = std::string("--dir") + '\0' + skill_dir.string();
    return cmd.find(want) != std::string::npos;
}

bool owned_elsewhere(const ServerRecord& record)
{
    if (record.owner < 2 || record.owner == ::getpid() || !platform::pid_running(record.owner))
        return false;
    auto started = platform::process_start_time(record.owner);
    return started && *started == record.owner_started;
}

bool stop_recorded_server(const fs::path& skills_dir, const fs::path& skill_dir)
{
    auto record = read_server_record(skills_dir, skill_dir);
    if (record && owned_elsewhere(*record) && record_still_running(*record, skill_dir))
        return false;
    bool stopped = false;
    if (record && record_still_running(*record, skill_dir)) {
        platform::kill_tree(record->pid, std::chrono::milliseconds(1000));
        stopped = true;
    }
    remove_server_record(skills_dir, skill_dir);
    return stopped;
}

}  // namespace pelunox::skills::server
