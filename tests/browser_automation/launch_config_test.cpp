#include "browser-automation/src/cdp/command_line.hpp"
#include "browser-automation/src/cdp/launch_config.hpp"
#include "browser-automation/src/cdp/port_file.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(LaunchConfig, WindowsCandidates)
{
    const std::map<std::string, std::string> all{
        {"ProgramFiles", "P"}, {"ProgramFiles(x86)", "Q\\"}, {"LOCALAPPDATA", "L"}};
    struct Case {
        const char* browser;
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"msedge", {}, {"C:/Program Files/Microsoft/Edge/Application/msedge.exe",
                        "C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"}},
        {"chrome", all, {"P/Google/Chrome/Application/chrome.exe", "Q\\/Google/Chrome/Application/chrome.exe",
                         "L/Google/Chrome/Application/chrome.exe"}},
        {"chrome", {{"ProgramFiles", ""}, {"LOCALAPPDATA", ""}},
         {"/Google/Chrome/Application/chrome.exe", "C:/Program Files (x86)/Google/Chrome/Application/chrome.exe"}},
        {"chrome", {{"ProgramFiles", "\xff"}}, {"C:/Program Files/Google/Chrome/Application/chrome.exe",
                                                 "C:/Program Files (x86)/Google/Chrome/Application/chrome.exe"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_candidate_paths(c.browser, env_of(c.env)), c.expected) << c.browser;

    auto nine = windows_candidate_paths("Chrome", env_of(all));
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(nine[0], "P/Chromium/Application/chrome.exe");
    EXPECT_EQ(nine[3], "P/Google/Chrome/Application/chrome.exe");
    EXPECT_EQ(nine[8], "L/Microsoft/Edge/Application/msedge.exe");
}

TEST(LaunchConfig, FindExecutableOrder)
{
    test::TempDir dir;
    auto file = dir.path() / "browser";
    test::write_text(file, "#!/bin/sh\n");
    BrowserLaunchConfig config;
    config.browser = "none-of-these";

    config.executable_path = dir.path().string();  // a directory counts as found
    EXPECT_EQ(find_browser_executable(config, env_of({})), dir.path());
    config.executable_path = (dir.path() / "missing").string();
    EXPECT_EQ(find_browser_executable(config, env_of({{"BROWSER_PATH", file.string()}})), file);
    config.executable_path = file.string();
    EXPECT_EQ(find_browser_executable(config, env_of({{"BROWSER_PATH", "/nowhere"}})), file);

    // Nothing explicit: the candidates of this machine decide.
    config.executable_path.reset();
    config.browser = "chromium";
    auto found = find_browser_executable(config, env_of({{"BROWSER_PATH", ""}}));
    bool any_candidate = false;
    for (const auto& c : candidate_paths("chromium"))
        any_candidate = any_candidate || std::filesystem::is_regular_file(c);
    EXPECT_EQ(found.has_value(), any_candidate);
    EXPECT_EQ(candidate_paths("chromium").size(), 6u);
    EXPECT_EQ(candidate_paths("msedge"), std::vector<std::string>{"/usr/bin/microsoft-edge-stable"});

    EXPECT_EQ(LaunchError{LaunchError::ExecutableNotFound{6}}.text(),
              "Browser executable not found (checked 6 candidates)");
    EXPECT_EQ(LaunchError{LaunchError::LaunchFailed{"Permission denied"}}.text(),
              "Failed to launch browser: Permission denied");
    EXPECT_EQ(LaunchError{LaunchError::StartupFailed{"as is"}}.text(), "as is");
}

TEST(LaunchConfig, StderrTail)
{
    const std::string long_line(401, 'x');
    std::string accented;
    for (int i = 0; i < 401; ++i)
        accented += "\xc3\xa9";  // é
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \n\t\r\n \xe2\x80\x83", ""},
        {"a\r\n\r\n  b  \r\n", "; chromium stderr: a | b"},
        {"bad \xff byte", "; chromium stderr: bad \xef\xbf\xbd byte"},
        {long_line, "; chromium stderr: " + std::string(400, 'x')},
        {accented, "; chromium stderr: " + accented.substr(0, 800)},
        // The reason a browser gives comes last, after its launcher's noise.
        {"launcher noise\n" + long_line + "\nMissing X server",
         "; chromium stderr: " + std::string(400 - 19, 'x') + " | Missing X server"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt_stderr_tail(c.bytes), c.expected) << c.bytes;
}

TEST(LaunchConfig, CommandLine)
{
    const std::string dir = "/tmp/p";
    BrowserLaunchConfig plain;
    plain.headless = false;
    auto base = browser_command_line(plain, dir);
    ASSERT_EQ(base.size(), 30u);
    EXPECT_EQ(base[0], "--disable-field-trial-config");
    EXPECT_EQ(base[26], "--log-level=2");
    EXPECT_EQ(std::vector<std::string>(base.begin() + 27, base.end()),
              (std::vector<std::string>{"--user-data-dir=/tmp/p", "--profile-directory=Default",
                                        "--remote-debugging-port=0"}));
    for (const auto& arg : base)
        EXPECT_EQ(arg.find("remote-allow-origins"), std::string::npos);

    BrowserLaunchConfig full;
    full.no_sandbox = true;
    full.window_size = std::pair{-1280, 720};
    full.proxy_bypass_list = "localhost";
    full.user_agent = "UA x";
    full.extra_args = {"--no-first-run", "--lang=de", "--no-sandbox", "--lang=de", "--first-run"};
    auto args = browser_command_line(full, dir);
    std::vector<std::string> tail(args.begin() + 27, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "--no-sandbox", "--disable-gpu-sandbox", "--disable-setuid-sandbox", "--no-xshm",
                        "--no-zygote", "--disable-site-isolation-trials", "--headless=new",
                        "--window-size=-1280,720", "--user-data-dir=/tmp/p", "--profile-directory=Default",
                        "--remote-debugging-port=0", "--user-agent=UA x", "--lang=de", "--first-run"}));

    full.proxy_server = "http://p:1";
    args = browser_command_line(full, dir);
    auto at = std::find(args.begin(), args.end(), "--proxy-server=http://p:1");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "--proxy-bypass-list=localhost");
}

TEST(LaunchConfig, PortFile)
{
    struct Case {
        std::optional<std::string> content;  // nothing: no file
        std::optional<std::pair<uint16_t, std::string>> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"9222", std::pair<uint16_t, std::string>{9222, "/devtools/browser"}},
        {"9222\n", std::pair<uint16_t, std::string>{9222, "/devtools/browser"}},
        {" 9222 \r\n/devtools/browser/abc\r\nmore\n", std::pair<uint16_t, std::string>{9222, "/devtools/browser/abc"}},
        {"+80\n\n", std::pair<uint16_t, std::string>{80, ""}},
        {"0\n/x", std::pair<uint16_t, std::string>{0, "/x"}},
        {"-1\n/x", std::nullopt},
        {"65536\n/x", std::nullopt},
        {"99999999999999999999\n", std::nullopt},
        {"12a\n/x", std::nullopt},
        {"\n/x", std::nullopt},
        {"9222\n/\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        if (c.content)
            test::write_text(dir.path() / "DevToolsActivePort", *c.content);
        auto got = read_devtools_active_port(dir.path());
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.content.value_or("<none>");
        if (got) {
            EXPECT_EQ(got->port, c.expected->first);
            EXPECT_EQ(got->path, c.expected->second);
        }
    }
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
