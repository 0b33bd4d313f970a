#include "browser-automation/src/cdp/launch_config.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser_automation::cdp {

namespace fs = std::filesystem;

namespace {

struct Family {
    std::string_view name;
    std::string_view windows_path;
    std::vector<std::string_view> linux_paths;
};

// Every family in search order; "chrome" and "msedge" select their own row.
const std::vector<Family>& families()
{
    static const std::vector<Family> all{
        {"chromium", "Chromium/Application/chrome.exe", {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"}},
        {"chrome", "Google/Chrome/Application/chrome.exe", {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome"}},
        {"msedge", "Microsoft/Edge/Application/msedge.exe", {"/usr/bin/microsoft-edge-stable"}},
    };
    return all;
}

std::vector<const Family*> families_for(std::string_view browser)
{
    std::vector<const Family*> out;
    for (const Family& f : families())
        if (browser == f.name && browser != "chromium")
            return {&f};
    for (const Family& f : families())
        out.push_back(&f);
    return out;
}

bool exists_at(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

}  // namespace

std::string LaunchError::text() const
{
    struct Visitor {
        std::string operator()(const ExecutableNotFound& e) const
        {
            return fmt::format("Browser executable not found (checked {} candidates)", e.checked);
        }
        std::string operator()(const LaunchFailed& e) const { return "Failed to launch browser: " + e.io_error; }
        std::string operator()(const StartupFailed& e) const { return e.message; }
    };
    return std::visit(Visitor{}, kind);
}

EnvLookup process_env()
{
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

std::vector<std::string> windows_candidate_paths(std::string_view browser, const EnvLookup& env)
{
    auto valid = [&](std::string_view name) -> std::optional<std::string> {
        auto v = env(name);
        if (v && !utf8_well_formed(*v))
            return std::nullopt;
        return v;
    };
    std::vector<std::string> bases{valid("ProgramFiles").value_or("C:/Program Files"),
                                   valid("ProgramFiles(x86)").value_or("C:/Program Files (x86)")};
    if (auto local = valid("LOCALAPPDATA"); local && !local->empty())
        bases.push_back(*local);
    std::vector<std::string> out;
    for (const Family* f : families_for(browser))
        for (const std::string& base : bases)
            out.push_back(base + "/" + std::string(f->windows_path));
    return out;
}

std::vector<std::string> candidate_paths(std::string_view browser)
{
    std::vector<std::string> out;
    for (const Family* f : families_for(browser))
        for (std::string_view p : f->linux_paths)
            out.emplace_back(p);
    return out;
}

std::optional<fs::path> find_browser_executable(const BrowserLaunchConfig& config, const EnvLookup& env)
{
    if (config.executable_path && exists_at(*config.executable_path))
        return fs::path(*config.executable_path);
    if (auto from_env = env("BROWSER_PATH"); from_env && utf8_well_formed(*from_env) && exists_at(*from_env))
        return fs::path(*from_env);
    for (const std::string& candidate : candidate_paths(config.browser)) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return fs::path(candidate);
    }
    return std::nullopt;
}

std::string fmt_stderr_tail(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        Utf8Char c = utf8_decode(bytes, at);
        if (c.valid)
            text.append(bytes.substr(at, c.size));
        else
            utf8_append(text, U'\uFFFD');
        at += c.size;
    }
    std::string_view rest = unicode_trim(text);
    if (rest.empty())
        return "";
    std::string joined;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = unicode_trim(line);
        if (line.empty())
            continue;
        if (!joined.empty())
            joined += " | ";
        joined += line;
    }
    // The reason a browser gives for ending comes last, after the noise of
    // its launcher and helpers.
    return "; chromium stderr: " + utf8_last_chars(joined, 400);
}

}  // namespace pelunox::browser_automation::cdp
