#include "secretary/onboarding/network_hooks.hpp"

#include <mutex>

namespace pelunox::secretary::pairing {

namespace {

std::mutex g_lock;
NetworkHooks g_hooks;

}  // namespace

void install_network_hooks(NetworkHooks hooks)
{
    std::lock_guard guard(g_lock);
    g_hooks = std::move(hooks);
}

NetworkHooks network_hooks()
{
    std::lock_guard guard(g_lock);
    return g_hooks;
}

}  // namespace pelunox::secretary::pairing
