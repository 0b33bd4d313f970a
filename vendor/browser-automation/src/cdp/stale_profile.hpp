#pragma once
// Making a profile folder usable again for a new browser: a browser an
// earlier run left on it is asked to close (over the DevTools port named in
// its port file, loopback only), else ended when it is our own Chromium
// process on that profile; then the lock files a dead browser left are
// removed.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

namespace pelunox::browser_automation::cdp {

// True when no live browser holds the profile any more.
boost::asio::awaitable<bool> clear_stale_profile_lock(std::filesystem::path profile);

// The pid recorded in the profile's "SingletonLock" ("<host>-<pid>"), when
// the link names this machine.
std::optional<int> singleton_lock_pid(const std::filesystem::path& profile);

}  // namespace pelunox::browser_automation::cdp
