#include "browser-automation/src/browser/profile_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace pelunox::browser_automation::browser {

namespace {

// The first 8 characters of a new version-4 UUID's hyphenated text: eight
// random hexadecimal digits.
std::string random_hex8()
{
    std::array<unsigned char, 4> bytes{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = ::read(fd, bytes.data(), bytes.size());
        (void)got;  // a short read leaves zeros: the name stays valid
        ::close(fd);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace

std::filesystem::path BrowserProfileConfig::default_downloads_path()
{
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    return tmp / ("browser-automation-downloads-" + random_hex8());
}

cdp::BrowserLaunchConfig launch_config_for(const BrowserProfileConfig& profile)
{
    cdp::BrowserLaunchConfig config;
    config.browser = profile.browser;
    config.executable_path = profile.executable_path;
    config.user_data_dir = profile.user_data_dir;
    config.profile_directory = "Default";
    config.headless = profile.headless;
    config.window_size = profile.window_size;
    config.extra_args = profile.extra_args;
    config.launch_timeout_secs = profile.launch_timeout_secs.value_or(kSessionLaunchTimeoutSecs);
    // Chromium refuses to start as root with its sandbox on; everyone else
    // keeps it.
    config.no_sandbox = ::geteuid() == 0;
    return config;
}

}  // namespace pelunox::browser_automation::browser
