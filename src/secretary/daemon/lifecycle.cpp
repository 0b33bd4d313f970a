#include "secretary/daemon/lifecycle.hpp"

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser-automation/src/cdp/stale_profile.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "connectors/types.hpp"
#include "core/text/utf8.hpp"
#include "models/company_ids.hpp"
#include "platform/proc.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/watcher.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConnector = "secretary-webapp";

// The channel's app id: its config "webapp" when that is a string.
std::optional<std::string> webapp_of(const connectors::Channel& channel)
{
    if (!channel.config.is_object())
        return std::nullopt;
    auto it = channel.config.find("webapp");
    if (it == channel.config.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// "default" first, then every company of the store in its order.
std::vector<std::string> company_ids(const SecretaryHandle& state)
{
    std::vector<std::string> out{std::string(models::default_company_id)};
    for (const auto& company : state.companies().lock()->list())
        if (company.id != models::default_company_id)
            out.push_back(company.id);
    return out;
}

// Channel repair: a Secretary channel whose app is gone leaves the store; one
// whose app exists gets the app's current capabilities. A company whose
// configuration file could not be read keeps its channels: the file was set
// aside, and its apps (with the channels' routing and lists) may come back.
void repair_channels(const SecretaryHandle& state)
{
    auto& manager = *secretary::manager_of(state);
    auto problems = manager.config_problems();
    state.connectors->channels().with([&](connectors::ChannelStore& store) {
        for (auto channel : store.list()) {
            if (channel.connector != kConnector)
                continue;
            auto [company, app_id] = channel_owner(manager, channel);
            auto app = manager.webapp_for(company, app_id);
            if (!app) {
                // Problems are keyed like the manager's cache: the sanitised
                // id, or the id itself when nothing of it survives sanitising.
                if (problems.contains(models::sanitize_company_id(company)) || problems.contains(company))
                    continue;
                (void)store.remove(channel.id);
                continue;
            }
            channel.capabilities = channels_api::capabilities_for_app(*app);
            (void)store.put(channel);
        }
    });
}

struct Watched {
    std::string channel_id;
    std::string company;
    std::string app_id;
};

// The channels whose connected app gets a browser watcher: not network apps.
std::vector<Watched> channels_to_watch(const SecretaryHandle& state)
{
    auto& manager = *secretary::manager_of(state);
    auto channels = state.connectors->channels().lock()->list();
    std::vector<Watched> out;
    for (const auto& channel : channels) {
        if (channel.connector != kConnector || !webapp_of(channel))
            continue;
        auto [company, app_id] = channel_owner(manager, channel);
        if (network_skill::network_skill_for(state, company, app_id))
            continue;
        auto app = manager.webapp_for(company, app_id);
        if (app && !app->channel_id.empty() && app->status == login_status::kConnected)
            out.push_back({channel.id, company, app_id});
    }
    return out;
}

// App ids whose profile folders the sweep leaves alone: the watched ones,
// and every app whose browser is in use by a login, a verification or the
// pool (clearing its profile would end that browser).
std::set<std::string> spared_app_ids(SecretaryManager& manager, const std::vector<Watched>& watched)
{
    std::set<std::string> out;
    for (const auto& w : watched)
        out.insert(w.app_id);
    for (const auto& [company, config] : manager.all_configs())
        for (const auto& [id, app] : config.webapps)
            if (app.status == login_status::kLoggingIn || app.status == login_status::kAwaitingCode)
                out.insert(id);
    for (const auto& [key, token] : *manager.verifying().lock())
        out.insert(split_owner_key(key).second);
    for (const auto& key : manager.browsers().keys())
        out.insert(split_owner_key(key).second);
    return out;
}

// "secretary", then every folder of the data directory named "secretary-...",
// in ascending path order.
std::vector<fs::path> profile_roots(const fs::path& data_dir)
{
    std::vector<fs::path> out{data_dir / "secretary"};
    std::vector<fs::path> others;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
        std::error_code kind;
        if (!entry.is_directory(kind))
            continue;
        auto name = utf8_lossy(entry.path().filename().native());
        if (name.starts_with("secretary-"))
            others.push_back(entry.path());
    }
    std::sort(others.begin(), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

// Every profile folder not spared gets its stale browser and lock files
// cleared in a task of its own.
void sweep_profiles(asio::any_io_executor ex, const fs::path& data_dir, const std::set<std::string>& spared)
{
    for (const auto& root : profile_roots(data_dir)) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        if (ec)
            continue;
        for (const auto& entry : it) {
            std::error_code kind;
            if (!entry.is_directory(kind))
                continue;
            const std::string name = entry.path().filename().native();
            if (!utf8_valid(name) || spared.contains(name))
                continue;
            asio::co_spawn(ex,
                           [profile = entry.path()]() -> asio::awaitable<void> {
                               (void)co_await browser_automation::cdp::clear_stale_profile_lock(profile);
                           },
                           asio::detached);
        }
    }
}

// Opens (or reuses) the app's headless browser, then starts its watcher.
asio::awaitable<void> start_watch(asio::any_io_executor ex, SharedSecretary state, Watched watched)
{
    // The owner as the channel says it now; the company found before when
    // the channel has gone meanwhile.
    auto channel = state->connectors->channels().lock()->get(watched.channel_id);
    std::string company = channel ? channel_owner(*secretary::manager_of(*state), *channel).first : watched.company;
    auto opened = co_await pool::daemon_browser(*secretary::manager_of(*state), company, watched.app_id);
    (void)opened;  // the watcher opens it again on its cycles when this failed
    spawn_daemon(ex, state, watched.channel_id);
}

// The command line of a running process, NULs kept.
std::string command_line(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The browser process on the profile folder: the pid its lock names, when
// that process is a browser on exactly this folder.
std::optional<pid_t> browser_on_profile(const fs::path& profile)
{
    auto pid = browser_automation::cdp::singleton_lock_pid(profile);
    if (!pid)
        return std::nullopt;
    const std::string flag = "--user-data-dir=" + profile.string();
    const std::string cmd = command_line(*pid);
    const auto at = cmd.find(flag);
    if (at == std::string::npos)
        return std::nullopt;
    const auto end = at + flag.size();
    if (end != cmd.size() && cmd[end] != '\0')
        return std::nullopt;  // another folder whose path begins with this one
    return static_cast<pid_t>(*pid);
}

// Each graceful close reports its index here when it is done.
using CloseReports = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;

}  // namespace

void spawn_daemon(asio::any_io_executor ex, const SharedSecretary& state, std::string_view channel_id)
{
    auto channel = state->connectors->channels().lock()->get(channel_id);
    if (!channel)
        return;
    auto& manager = *secretary::manager_of(*state);
    const std::string company = channel_owner(manager, *channel).first;
    if (!manager.load_for(company).enabled)
        return;
    {
        auto daemons = manager.daemons().lock();
        if (daemons->contains(channel->id))
            return;
        daemons->emplace(channel->id, true);
    }
    asio::co_spawn(ex, run_daemon(state, std::move(*channel)), asio::detached);
}

void ensure_running(asio::any_io_executor ex, const SharedSecretary& state)
{
    auto& manager = *secretary::manager_of(*state);
    (void)orders::ensure_staff(manager);
    for (const auto& company : company_ids(*state))
        if (manager.load_for(company).auto_join_groups)
            pairing::backfill_groups_for(*state, company);
    workspace::ensure_workspace_assignments(*state);
    repair_channels(*state);

    auto watched = channels_to_watch(*state);
    sweep_profiles(ex, state->data_dir, spared_app_ids(manager, watched));
    for (auto& w : watched)
        asio::co_spawn(ex, start_watch(ex, state, std::move(w)), asio::detached);
}

asio::awaitable<void> close_browsers(const SecretaryManager& manager, TakenBrowsers browsers,
                                     std::chrono::milliseconds limit)
{
    if (browsers.empty())
        co_return;
    // The browser processes are found before the closes start: a close that
    // gets far enough removes the profile's lock, which names the process.
    std::vector<std::optional<pid_t>> processes;
    for (const auto& [key, browser] : browsers) {
        auto [company, app_id] = split_owner_key(key);
        auto profile = manager.profile_dir_for(company, app_id);
        processes.push_back(profile ? browser_on_profile(*profile) : std::nullopt);
    }

    auto ex = co_await asio::this_coro::executor;
    auto reports = std::make_shared<CloseReports>(ex, browsers.size());
    for (std::size_t i = 0; i < browsers.size(); ++i)
        asio::co_spawn(ex,
                       [reports, i, browser = std::move(browsers[i].second)]() mutable -> asio::awaitable<void> {
                           co_await graceful_close(std::move(browser));
                           (void)reports->try_send(boost::system::error_code{}, i);
                       },
                       asio::detached);

    using namespace asio::experimental::awaitable_operators;
    std::vector<bool> closed(browsers.size(), false);
    std::size_t open = browsers.size();
    asio::steady_timer deadline(ex, limit);
    while (open > 0) {
        auto next = co_await (reports->async_receive(asio::use_awaitable) ||
                              deadline.async_wait(asio::use_awaitable));
        if (next.index() != 0)
            break;
        closed[std::get<0>(next)] = true;
        --open;
    }
    reports->close();
    for (std::size_t i = 0; i < browsers.size(); ++i)
        if (!closed[i] && processes[i])
            platform::kill_tree(*processes[i], std::chrono::milliseconds(500));
}

asio::awaitable<void> shutdown_all(SecretaryManager& manager)
{
    co_await close_browsers(manager, manager.browsers().take_all());
}

asio::awaitable<void> shutdown_company(SecretaryManager& manager, std::string_view company)
{
    TakenBrowsers taken;
    for (const auto& [app_id, app] : manager.load_for(company).webapps) {
        auto key = SecretaryManager::browser_key_for(company, app_id);
        if (!key)
            continue;
        auto browser = manager.browsers().take(*key);
        manager.browsers().unmark_headless(*key);
        if (browser)
            taken.emplace_back(*key, std::move(browser));
    }
    co_await close_browsers(manager, std::move(taken));
}

}  // namespace pelunox::secretary::daemon
