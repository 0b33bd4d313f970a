// Building the session store: loading the folder, repairing what a stopped
// process left behind and pricing every message again.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "models/model_info.hpp"
#include "models/usage.hpp"
#include "stores/session_store.hpp"

namespace fs = std::filesystem;

namespace pelunox::stores {

namespace {

fs::path home_folder()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return ".";
}

// The price of a message from its token counts and the catalogue's row for
// its model: the computation every stored cost uses.
double message_cost(const models::Message& m)
{
    models::LlmUsage usage;
    usage.input = m.tokens.input;
    usage.output = m.tokens.output;
    usage.reasoning = m.tokens.reasoning;
    usage.cache_read = m.tokens.cache_read;
    usage.cache_write = m.tokens.cache_write;
    return models::usage_cost(usage, models::lookup_model_info(m.model_id));
}

constexpr double kCostEpsilon = 1e-12;

}  // namespace

SessionStore::SessionStore(std::optional<fs::path> dir)
    : dir_(dir ? std::move(*dir) : home_folder() / ".pelunox" / "sessions")
{
    load();
}

void SessionStore::load()
{
    for (auto& [key, id] : load_json_map<std::string>(keys_file()))
        keys_.emplace(key, std::move(id));

    if (auto made = create_private_dir(dir_); !made)
        log::linef("sessions", "{}", made.error().to_string());

    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) {
        log::linef("sessions", "cannot list {}: {}", dir_.string(), ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (path.extension() != ".json")
            continue;
        std::string id = path.stem().string();
        if (!is_session_id(id))
            continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        files.emplace_back(std::move(id), path);
    }

    // Reading and parsing is most of the start-up time: spread it over a few
    // threads, then take the results in one by one.
    std::vector<SessionFileSnapshot> snaps(files.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();)
            snaps[i] = read_session_file(files[i].second);
    };
    size_t workers = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                       (files.size() + 31) / 32});
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads that did start, and this one, do it all
        }
    }
    work();
    for (auto& t : pool)
        t.join();

    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [id, path] = files[i];
        if (!take_in(id, path, std::move(snaps[i])))
            continue;
        auto lock = FileLock::acquire(path);
        auto written = lock ? write_session(id) : Result<void>(fail(std::move(lock.error())));
        if (!written)
            log::linef("sessions", "{}", written.error().to_string());
    }
    snaps.clear();

    // Sessions left "working" by a process that stopped mid-turn.
    std::vector<std::string> working;
    for (auto& [id, s] : sessions_) {
        if (s.state == models::SessionState::Working) {
            s.state = models::SessionState::Idle;
            working.push_back(id);
        }
    }
    for (const auto& id : working)
        if (auto r = save_session(id); !r)
            log::linef("sessions", "{}", r.error().to_string());

    // Queues live in memory only: nothing is queued after a start.
    queues_.clear();
    for (auto& [id, list] : messages_)
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].queued)
                list.edit(i).queued = false;

    reprice_all();
}

void SessionStore::reprice_all()
{
    bool changed = false;
    for (auto& [id, list] : messages_) {
        double sum = 0.0;
        for (size_t i = 0; i < list.size(); ++i) {
            const models::Message& m = list[i];
            if (!m.model_id.empty()) {
                double cost = message_cost(m);
                if (std::fabs(cost - m.cost) > kCostEpsilon) {
                    list.edit(i).cost = cost;
                    changed = true;
                }
            }
            sum += list[i].cost;
        }
        auto s = sessions_.find(id);
        if (s != sessions_.end() && std::fabs(s->second.cost - sum) > kCostEpsilon) {
            s->second.cost = sum;
            changed = true;
        }
    }
    if (!changed)
        return;
    std::vector<std::string> ids;
    ids.reserve(sessions_.size());
    for (const auto& [id, s] : sessions_)
        ids.push_back(id);
    for (const auto& id : ids)
        if (auto r = save_session(id); !r)
            log::linef("sessions", "{}", r.error().to_string());
}

}  // namespace pelunox::stores
