#include "secretary/core/browser_registry.hpp"

#include <chrono>

#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "core/blocking.hpp"

namespace pelunox::secretary {

AsyncMutex& BrowserRegistry::key_lock(const std::string& key)
{
    std::lock_guard guard(locks_mu_);
    auto& slot = locks_[key];
    if (!slot)
        slot = std::make_unique<AsyncMutex>(blocking_pool().get_executor());
    return *slot;
}

std::shared_ptr<CdpBackend> BrowserRegistry::get(const std::string& key) const
{
    std::lock_guard lock(registry_mu_);
    auto it = registry_.find(key);
    return it == registry_.end() ? nullptr : it->second;
}

void BrowserRegistry::put(const std::string& key, std::shared_ptr<CdpBackend> browser)
{
    std::lock_guard lock(registry_mu_);
    registry_.insert_or_assign(key, std::move(browser));
}

std::shared_ptr<CdpBackend> BrowserRegistry::take(const std::string& key)
{
    std::lock_guard lock(registry_mu_);
    auto node = registry_.extract(key);
    return node ? std::move(node.mapped()) : nullptr;
}

std::vector<std::pair<std::string, std::shared_ptr<CdpBackend>>> BrowserRegistry::take_all()
{
    std::vector<std::pair<std::string, std::shared_ptr<CdpBackend>>> out;
    {
        std::lock_guard lock(registry_mu_);
        for (auto& [key, browser] : registry_)
            out.emplace_back(key, std::move(browser));
        registry_.clear();
    }
    std::lock_guard lock(headless_mu_);
    headless_.clear();
    return out;
}

std::vector<std::string> BrowserRegistry::keys() const
{
    std::lock_guard lock(registry_mu_);
    std::vector<std::string> out;
    for (const auto& [key, browser] : registry_)
        out.push_back(key);
    return out;
}

bool BrowserRegistry::is_headless(const std::string& key) const
{
    std::lock_guard lock(headless_mu_);
    return headless_.contains(key);
}

void BrowserRegistry::mark_headless(const std::string& key)
{
    std::lock_guard lock(headless_mu_);
    headless_.insert(key);
}

void BrowserRegistry::unmark_headless(const std::string& key)
{
    std::lock_guard lock(headless_mu_);
    headless_.erase(key);
}

boost::asio::awaitable<void> graceful_close(std::shared_ptr<CdpBackend> browser)
{
    using namespace std::chrono_literals;
    if (!browser)
        co_return;
    bool asked = false;
    if (auto client = browser->session()->cdp()) {
        auto closed = co_await browser_automation::browser::browser_command(client, "Browser.close", Json::object(), 4.0);
        (void)closed;  // the reply, the error (the browser may drop the socket first) and the expiry alike
        asked = true;
    }
    co_await browser_automation::cdp::pause_for(1500ms);
    // A browser that took the close is still writing its profile (the
    // app's signed-in session) on a busy machine: it is given time to end
    // by itself before what is left of it is killed.
    if (asked)
        co_await browser->session()->stop(8500ms);
    auto done = co_await browser->close();
    (void)done;
}

}  // namespace pelunox::secretary
