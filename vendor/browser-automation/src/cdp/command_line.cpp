#include "browser-automation/src/cdp/command_line.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace pelunox::browser_automation::cdp {

namespace {

constexpr std::array<const char*, 27> fixed_switches{
    "--disable-field-trial-config", "--disable-background-networking", "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows", "--disable-back-forward-cache", "--disable-breakpad",
    "--disable-client-side-phishing-detection", "--disable-component-update", "--no-default-browser-check",
    "--disable-dev-shm-usage", "--disable-hang-monitor", "--disable-ipc-flooding-protection",
    "--disable-popup-blocking", "--disable-prompt-on-repost", "--disable-renderer-backgrounding",
    "--metrics-recording-only", "--no-first-run", "--no-service-autorun", "--export-tagged-pdf",
    "--disable-search-engine-choice-screen", "--disable-sync", "--allow-legacy-extension-manifests",
    "--disable-blink-features=AutomationControlled", "--disable-infobars", "--noerrdialogs",
    "--disable-default-apps", "--log-level=2",
};

constexpr std::array<const char*, 7> no_sandbox_switches{
    "--no-sandbox", "--disable-gpu-sandbox", "--disable-setuid-sandbox", "--disable-dev-shm-usage",
    "--no-xshm", "--no-zygote", "--disable-site-isolation-trials",
};

void push_unique(std::vector<std::string>& args, const std::string& arg)
{
    if (std::find(args.begin(), args.end(), arg) == args.end())
        args.push_back(arg);
}

}  // namespace

std::vector<std::string> browser_command_line(const BrowserLaunchConfig& config, const std::string& user_data_dir)
{
    std::vector<std::string> args(fixed_switches.begin(), fixed_switches.end());
    if (config.no_sandbox)
        for (const char* arg : no_sandbox_switches)
            push_unique(args, arg);
    if (config.headless)
        args.emplace_back("--headless=new");
    if (config.window_size)
        args.push_back(fmt::format("--window-size={},{}", config.window_size->first, config.window_size->second));
    args.push_back("--user-data-dir=" + user_data_dir);
    args.push_back("--profile-directory=" + config.profile_directory);
    args.emplace_back("--remote-debugging-port=0");
    if (config.proxy_server) {
        args.push_back("--proxy-server=" + *config.proxy_server);
        if (config.proxy_bypass_list)
            args.push_back("--proxy-bypass-list=" + *config.proxy_bypass_list);
    }
    if (config.user_agent)
        args.push_back("--user-agent=" + *config.user_agent);
    for (const std::string& arg : config.extra_args)
        push_unique(args, arg);
    return args;
}

}  // namespace pelunox::browser_automation::cdp
