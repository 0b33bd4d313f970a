/*
 * Holds one script host for the process behind a mutex; a caller's shared_ptr keeps its host alive
 * after a replacement.
 */
#include "plugins/script_host.hpp"

#include <mutex>

namespace pelunox::plugins {

namespace {
std::mutex g_host_mu;
std::shared_ptr<ScriptHost> g_host;
}  // namespace

void set_script_host(std::shared_ptr<ScriptHost> host)
{
    std::lock_guard lock(g_host_mu);
    g_host = std::move(host);
}

std::shared_ptr<ScriptHost> script_host()
{
    std::lock_guard lock(g_host_mu);
    return g_host;
}

}  // namespace pelunox::plugins
