#include "support/cdp_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "support/blocking_ws.hpp"

namespace pelunox::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<fs::path> find_chromium()
{
    auto executable = [](const fs::path& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0; };
    if (const char* env = std::getenv("PELUNOX_TEST_CHROMIUM"); env && *env)
        return executable(env) ? std::optional<fs::path>(env) : std::nullopt;
    if (executable("/usr/bin/chromium"))
        return fs::path("/usr/bin/chromium");
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            for (const char* name : {"chromium", "chromium-browser"})
                if (executable(fs::path(dir) / name))
                    return fs::path(dir) / name;
    }
    return std::nullopt;
}

namespace {

// Key names the tests use, with their DOM code, key code and typed text.
struct KeyInfo {
    std::string key, code;
    int key_code;
    std::string text;
};

std::optional<KeyInfo> key_info(const std::string& key)
{
    if (key == "Enter")
        return KeyInfo{"Enter", "Enter", 13, "\r"};
    if (key == "Escape")
        return KeyInfo{"Escape", "Escape", 27, ""};
    if (key == "Tab")
        return KeyInfo{"Tab", "Tab", 9, ""};
    if (key == "Backspace")
        return KeyInfo{"Backspace", "Backspace", 8, ""};
    if (key.size() == 1) {
        char c = key[0];
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string code = std::isalpha(static_cast<unsigned char>(c)) ? std::string("Key") + upper
                                                                         : std::string();
        return KeyInfo{key, code, upper, key};
    }
    return std::nullopt;
}

}  // namespace

struct Browser::Impl {
    BrowserOptions options;
    pid_t pid = -1;
    fs::path profile;
    std::unique_ptr<BlockingWebSocket> ws;
    std::string session_id;
    int64_t next_id = 1;
    std::deque<Json> events;
    std::vector<std::string> errors;

    ~Impl()
    {
        if (ws)
            ws->close_now();
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            auto until = Clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (Clock::now() > until) {
                    ::kill(-pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!profile.empty()) {
            std::error_code ec;
            fs::remove_all(profile, ec);
        }
    }

    std::string log_tail() const
    {
        std::ifstream in(profile / "chromium.log");
        std::stringstream ss;
        ss << in.rdbuf();
        auto text = ss.str();
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    Result<void> start()
    {
        auto exe = options.executable.empty() ? find_chromium() : std::optional<fs::path>(options.executable);
        if (!exe)
            return fail("chromium is not installed (install Debian's chromium package)");
        std::string tmpl = (fs::temp_directory_path() / "pelunox-chromium-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return fail("cannot create a browser profile folder");
        profile = tmpl;

        std::vector<std::string> args = {
            exe->string(),
            "--headless",
            "--no-sandbox",  // the tests may run as root
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--password-store=basic",
            "--lang=en-US",
            "--remote-debugging-address=127.0.0.1",
            "--remote-debugging-port=0",
            "--user-data-dir=" + profile.string(),
            fmt::format("--window-size={},{}", options.width, options.height),
            "about:blank",
        };
        std::string log = (profile / "chromium.log").string();
        // Built before the fork: the child of a threaded process must not allocate.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid < 0)
            return fail("fork failed");
        if (pid == 0) {
            ::setsid();
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
                ::dup2(null, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }

        // Chromium writes its port and browser path into the profile.
        auto until = Clock::now() + options.start_timeout;
        std::string port, path;
        while (true) {
            std::ifstream in(profile / "DevToolsActivePort");
            if (in && std::getline(in, port) && std::getline(in, path) && !port.empty() && !path.empty())
                break;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return fail("chromium exited at start: " + log_tail());
            }
            if (Clock::now() > until)
                return fail("chromium did not open its DevTools port: " + log_tail());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        try {
            ws = std::make_unique<BlockingWebSocket>(static_cast<uint16_t>(std::stoi(port)), path,
                                                     std::vector<std::pair<std::string, std::string>>{},
                                                     "127.0.0.1:" + port, 64 * 1024 * 1024);
        } catch (const std::exception& e) {
            return fail(std::string("cannot connect to chromium's DevTools socket: ") + e.what());
        }

        // Attach to the page chromium opened, in flat session mode.
        auto targets = TRY(send("Target.getTargets", Json::object(), false));
        std::string target_id;
        for (const auto& t : targets.value("targetInfos", Json::array()))
            if (t.value("type", "") == "page") {
                target_id = t.value("targetId", "");
                break;
            }
        if (target_id.empty()) {
            auto created = TRY(send("Target.createTarget", Json{{"url", "about:blank"}}, false));
            target_id = created.value("targetId", "");
        }
        auto attached = TRY(send("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}}, false));
        session_id = attached.value("sessionId", "");
        if (session_id.empty())
            return fail("chromium gave no page session");
        TRY(send("Page.enable", Json::object(), true));
        TRY(send("Runtime.enable", Json::object(), true));
        return ok();
    }

    void note_event(Json message)
    {
        auto method = message.value("method", "");
        const auto& params = message.contains("params") ? message["params"] : Json();
        if (method == "Runtime.exceptionThrown") {
            const auto& details = params.value("exceptionDetails", Json::object());
            std::string text = details.value("text", "");
            if (details.contains("exception"))
                text += " " + details["exception"].value("description", "");
            errors.push_back(text);
        } else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") {
            std::string text = "console.error:";
            for (const auto& arg : params.value("args", Json::array()))
                text += " " + (arg.contains("value") ? (arg["value"].is_string() ? arg["value"].get<std::string>()
                                                                                   : arg["value"].dump())
                                                     : arg.value("description", ""));
            errors.push_back(text);
        } else if (method == "Log.entryAdded") {
            const auto& entry = params.value("entry", Json::object());
            if (entry.value("level", "") == "error")
                errors.push_back("log: " + entry.value("text", ""));
        }
        events.push_back(std::move(message));
        if (events.size() > 1000)
            events.pop_front();
    }

    Result<Json> send(std::string_view method, Json params, bool on_page)
    {
        if (!ws)
            return fail("the browser is not connected");
        int64_t id = next_id++;
        Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (on_page)
            message["sessionId"] = session_id;
        try {
            ws->write(message.dump());
            while (true) {
                // A reply or event overdue by the call's time-out ends the
                // connection: the browser is stuck.
                auto text = ws->read(options.call_timeout);
                auto reply = Json::parse(text, nullptr, false);
                if (reply.is_discarded())
                    continue;
                if (!reply.contains("id")) {
                    note_event(std::move(reply));
                    continue;
                }
                if (reply["id"] != id)
                    continue;
                if (reply.contains("error"))
                    return fail(fmt::format("{} failed: {}", method, reply["error"].value("message", reply["error"].dump())));
                return reply.value("result", Json::object());
            }
        } catch (const std::exception& e) {
            return fail(fmt::format("{}: the DevTools connection failed: {}", method, e.what()));
        }
    }
};

Browser::Browser() : impl_(std::make_unique<Impl>()) {}
Browser::~Browser() = default;

Result<std::unique_ptr<Browser>> Browser::launch(BrowserOptions options)
{
    std::unique_ptr<Browser> browser(new Browser());
    browser->impl_->options = std::move(options);
    TRY(browser->impl_->start());
    return browser;
}

Result<Json> Browser::call(std::string_view method, Json params)
{
    return impl_->send(method, std::move(params), true);
}

Result<Json> Browser::evaluate(const std::string& expression)
{
    auto result = TRY(call("Runtime.evaluate", Json{{"expression", expression},
                                                   {"awaitPromise", true},
                                                   {"returnByValue", true}}));
    if (result.contains("exceptionDetails")) {
        const auto& details = result["exceptionDetails"];
        std::string text = details.value("text", "exception");
        if (details.contains("exception"))
            text += ": " + details["exception"].value("description", "");
        return fail(fmt::format("evaluating `{}` threw {}", expression, text));
    }
    const auto& value = result.value("result", Json::object());
    return value.contains("value") ? value["value"] : Json();
}

Result<Json> Browser::wait_for(const std::string& expression, std::chrono::milliseconds timeout)
{
    auto until = Clock::now() + timeout;
    Json last;
    while (true) {
        auto value = evaluate(expression);
        if (value) {
            last = *value;
            bool truthy = !(last.is_null() || (last.is_boolean() && !last.get<bool>()) ||
                            (last.is_number() && last.get<double>() == 0) || (last.is_string() && last.empty()));
            if (truthy)
                return last;
        } else {
            last = value.error().message();
        }
        if (Clock::now() > until)
            return fail(fmt::format("timed out waiting for `{}` (last value: {})", expression, last.dump()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Result<void> Browser::navigate(const std::string& url, std::chrono::milliseconds timeout)
{
    // A mark on the old document tells it apart from the new one.
    TRY(evaluate("window.__cdpOldDocument = true"));
    auto result = TRY(call("Page.navigate", Json{{"url", url}}));
    if (result.contains("errorText") && !result["errorText"].get<std::string>().empty())
        return fail("navigation to " + url + " failed: " + result["errorText"].get<std::string>());
    TRY(wait_for(fmt::format("!window.__cdpOldDocument && document.readyState === 'complete'"
                             " && location.href.startsWith({})",
                             Json(url.substr(0, url.find('#'))).dump()),
                 timeout));
    return ok();
}

Result<void> Browser::click(const std::string& selector)
{
    std::string script = fmt::format(
        "(() => {{ const e = document.querySelector({}); if (!e) return null; e.scrollIntoView({{block: 'center'}});"
        " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }})()",
        Json(selector).dump());
    auto point = TRY(evaluate(script));
    if (!point.is_array())
        return fail("no element matches " + selector);
    double x = point[0].get<double>(), y = point[1].get<double>();
    TRY(call("Input.dispatchMouseEvent", Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}}));
    for (const char* type : {"mousePressed", "mouseReleased"})
        TRY(call("Input.dispatchMouseEvent",
                 Json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}));
    return ok();
}

Result<void> Browser::type_text(const std::string& text)
{
    TRY(call("Input.insertText", Json{{"text", text}}));
    return ok();
}

Result<void> Browser::press(const std::string& key, int modifiers)
{
    auto info = key_info(key);
    if (!info)
        return fail("unknown key " + key);
    Json down = {{"type", info->text.empty() ? "rawKeyDown" : "keyDown"},
                 {"key", info->key},
                 {"code", info->code},
                 {"windowsVirtualKeyCode", info->key_code},
                 {"modifiers", modifiers}};
    if (!info->text.empty())
        down["text"] = info->text;
    TRY(call("Input.dispatchKeyEvent", down));
    TRY(call("Input.dispatchKeyEvent", Json{{"type", "keyUp"},
                                            {"key", info->key},
                                            {"code", info->code},
                                            {"windowsVirtualKeyCode", info->key_code},
                                            {"modifiers", modifiers}}));
    return ok();
}

Result<void> Browser::screenshot(const fs::path& file)
{
    auto shot = TRY(call("Page.captureScreenshot", Json{{"format", "png"}}));
    auto data = base64_decode_checked(shot.value("data", ""));
    if (!data)
        return fail("chromium gave a screenshot that is not base64: " + data.error().message());
    if (data->empty())
        return fail("chromium gave an empty screenshot");
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *data;
    if (!out)
        return fail("cannot write " + file.string());
    return ok();
}

std::vector<std::string> Browser::page_errors()
{
    return impl_->errors;
}

}  // namespace pelunox::test
