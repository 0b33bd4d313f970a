#include "secretary/adapters/page_lock.hpp"

#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/system_executor.hpp>

#include "core/random.hpp"
#include "core/text/hex.hpp"

namespace pelunox::secretary::adapter {

// Enough for every run of a long-lived page to still know the secret of the
// run whose helper a skill library may have kept.
constexpr size_t kSecretsKept = 256;

struct PageState {
    explicit PageState(asio::any_io_executor ex) : mu(std::move(ex)) {}
    AsyncMutex mu;
    std::mutex secrets_mu;
    std::deque<std::string> secrets;
};

namespace {

struct Entry {
    std::weak_ptr<CdpBackend> browser;
    std::shared_ptr<PageState> page;
};

std::mutex registry_mu;
std::map<const CdpBackend*, Entry>& registry()
{
    static std::map<const CdpBackend*, Entry> pages;
    return pages;
}

// The page's state, made on first use. Entries of browsers that are gone
// are dropped on the way, so a reused address never inherits another
// browser's state. The lock's waiters resume on their own executors; the
// system executor only backs the channel that holds the lock.
std::shared_ptr<PageState> page_of(const std::shared_ptr<CdpBackend>& browser)
{
    std::lock_guard lock(registry_mu);
    auto& pages = registry();
    for (auto it = pages.begin(); it != pages.end();)
        it = it->second.browser.expired() ? pages.erase(it) : std::next(it);
    auto& entry = pages[browser.get()];
    if (!entry.page) {
        entry.browser = browser;
        entry.page = std::make_shared<PageState>(asio::any_io_executor(asio::system_executor()));
    }
    return entry.page;
}

}  // namespace

PageGuard::PageGuard(std::shared_ptr<PageState> page, AsyncMutex::Guard guard)
    : page_(std::move(page)), guard_(std::move(guard))
{
}

PageGuard::~PageGuard() { guard_.unlock(); }

asio::awaitable<PageGuard> lock_page(const std::shared_ptr<CdpBackend>& browser)
{
    auto page = page_of(browser);
    auto guard = co_await page->mu.lock();
    co_return PageGuard(std::move(page), std::move(guard));
}

std::string issue_run_secret(const std::shared_ptr<CdpBackend>& browser)
{
    auto page = page_of(browser);
    std::string secret = hex_lower(random_bytes(16));
    std::lock_guard lock(page->secrets_mu);
    page->secrets.push_back(secret);
    if (page->secrets.size() > kSecretsKept)
        page->secrets.pop_front();
    return secret;
}

bool run_secret_known(const std::shared_ptr<CdpBackend>& browser, const std::string& secret)
{
    if (secret.empty())
        return false;
    auto page = page_of(browser);
    std::lock_guard lock(page->secrets_mu);
    for (const auto& s : page->secrets)
        if (s == secret)
            return true;
    return false;
}

}  // namespace pelunox::secretary::adapter
