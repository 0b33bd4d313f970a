#pragma once
// One app page, one user at a time. Adapter runs, the navigation that brings
// a page home and the senders that type into it take the page's lock, so
// two of them never interleave their scripts and input on one document.
// The page also keeps the secrets of the adapter runs made on it, which the
// trusted-input drain checks on every queued request.

#include <memory>
#include <string>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"

namespace pelunox::secretary::adapter {

using browser_automation::backend::CdpBackend;

struct PageState;

// Held while one user has the page; releases it when dropped.
class PageGuard {
public:
    PageGuard() = default;
    PageGuard(std::shared_ptr<PageState> page, AsyncMutex::Guard guard);
    PageGuard(PageGuard&&) noexcept = default;
    PageGuard& operator=(PageGuard&& other) noexcept;
    ~PageGuard();

private:
    std::shared_ptr<PageState> page_;  // outlives the guard below
    AsyncMutex::Guard guard_;
};

// Waits until the page of this browser is free and takes it.
Awaitable<PageGuard> lock_page(const std::shared_ptr<CdpBackend>& browser);

// A fresh random run secret (32 hex digits), remembered for this page.
std::string issue_run_secret(const std::shared_ptr<CdpBackend>& browser);
// Whether the secret was issued for a run on this page. Runs on one page are
// serialised, so a helper that a skill library kept from an earlier run
// still reaches the drain of the run that is active now.
bool run_secret_known(const std::shared_ptr<CdpBackend>& browser, const std::string& secret);

}  // namespace pelunox::secretary::adapter
