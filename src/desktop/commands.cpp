/*
 * Turns a named call from the web UI into work on the desktop and an answer through the reply.
 * Arguments are checked in order, and the helper that finds a bad one answers it, so
 * dispatch_command then just returns true. Quick commands answer before dispatch_command returns;
 * the update and element-pick commands are handed to env.background and answer from there. An
 * update command gets an event loop made for that one call. The boot error is the one the platform
 * layer recorded, or else comes from the end of the log file.
 */
#include "desktop/commands.hpp"

#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/backend_error.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"

namespace pelunox::desktop {

namespace {

std::string arg_error(std::string_view command, std::string_view key, std::string_view why)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// Reads the required argument, or answers the argument error.
template <typename T>
std::optional<T> required(const std::string& command, const Json& args, const char* key, const Reply& reply)
{
    // Null counts as missing, and so does every key when args is not an object. An empty result
    // means the reply has been used, so the caller must stop without answering again.
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
        reply(fail(arg_error(command, key, fmt::format("command {} missing required key {}", command, key))));
        return std::nullopt;
    }
    const auto& v = args[key];
    if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string())
            return v.get<std::string>();
        reply(fail(arg_error(command, key, "invalid type, expected a string")));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean())
            return v.get<bool>();
        reply(fail(arg_error(command, key, "invalid type, expected a boolean")));
    } else {
        if (v.is_number())
            return v.get<double>();
        reply(fail(arg_error(command, key, "invalid type, expected a number")));
    }
    return std::nullopt;
}

// Optional arguments read as absent when missing or null; a value of the
// wrong type is still an argument error (false returned).
template <typename T>
bool optional_arg(const std::string& command, const Json& args, const char* key, const Reply& reply,
                  std::optional<T>& out)
{
    if (!args.is_object() || !args.contains(key) || args[key].is_null())
        return true;
    // The value is present and not null here, so only its type can be wrong, and required has then
    // already replied.
    auto v = required<T>(command, args, key, reply);
    if (!v)
        return false;
    out = v;
    return true;
}

// Success becomes JSON null, the answer of commands that have no value to give; a failure keeps
// only its message text.
Result<Json> null_or(Result<void> r)
{
    if (!r)
        return fail(r.error().message());
    return Json(nullptr);
}

const std::string kNoBrowser = "The in-app browser view is not available in this build";

// "[%Y-%m-%d %H:%M:%S +hhmm]" (local time and its offset), or without the
// offset as earlier versions wrote it (the machine's local time).
std::optional<std::time_t> stamp_of(std::string_view line)
{
    // With an offset the closing bracket is at index 26 (1 + 19 for the time + 1 + 5 for the
    // offset), without one at index 20. What follows the bracket is not looked at.
    const bool zoned = line.size() >= 27 && line[0] == '[' && line[26] == ']';
    if (!zoned && (line.size() < 21 || line[0] != '[' || line[20] != ']'))
        return std::nullopt;
    std::string text(line.substr(1, zoned ? 25 : 19));
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), zoned ? "%Y-%m-%d %H:%M:%S %z" : "%Y-%m-%d %H:%M:%S", &tm);
    // Null means the text did not match the format; an end before the terminator means something
    // was left over.
    if (!end || *end != '\0')
        return std::nullopt;
    if (zoned) {
        // Saved first, because timegm takes the fields as UTC and may overwrite tm_gmtoff. For
        // 12:00:00 +0200 the offset is 7200, timegm gives 12:00 UTC, and the difference is 10:00
        // UTC.
        const long offset = tm.tm_gmtoff;
        return ::timegm(&tm) - offset;
    }
    // A stamp without an offset does not say whether summer time was in force; -1 lets mktime
    // decide by the local zone's rules.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::optional<std::string> backend_boot_error(const std::filesystem::path& data_dir,
                                              std::chrono::system_clock::time_point started)
{
    if (auto recorded = platform::last_backend_error())
        return recorded;
    std::ifstream in(data_dir / "backend-error.log", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // The views point into text, which must stay unchanged for as long as they are used.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        // After the last newline nl is npos, and substr then takes the whole rest as the final
        // line.
        auto line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    // Read from the end, the last non-blank line alone decides: if it has no stamp or an older
    // one, the search stops there and does not go further up.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find_first_not_of(" \t\r\n\f\v") == std::string_view::npos)
            continue;
        // Only a failure of this start counts; older lines are history.
        auto stamp = stamp_of(*it);
        // Whole seconds, like the stamps, so that a line written in the same second as the start
        // still counts.
        auto since = std::chrono::system_clock::to_time_t(started);
        if (!stamp || *stamp < since)
            return std::nullopt;
        return std::string(*it);
    }
    return std::nullopt;
}

namespace {

// The update commands on a loop of their own: they block this background
// thread while the network and the package tool work.
Result<Json> run_update_command(const updater::App& app, const std::string& name, std::optional<std::string> lang,
                                std::optional<bool> flag)
{
    boost::asio::io_context io;
    // The lambda captures by reference and the coroutine reads through it, so work and the
    // parameters must live until run returns.
    auto work = [&]() -> boost::asio::awaitable<Result<Json>> {
        // An absent flag means that an install downloads, and further down that a check is not
        // forced.
        if (name == "install_update")
            co_return co_await updater::install_update(app, lang, flag.value_or(true));
        // A Result needs some value at once; one of the two checks below replaces this one.
        Result<updater::UpdateInfo> info = fail(std::string("no check"));
        if (name == "check_for_update")
            info = co_await updater::check_for_update(app, lang, flag.value_or(false));
        else
            info = co_await updater::check_for_update_startup(app);
        if (!info)
            co_return fail(info.error());
        co_return updater::to_json(*info);
    };
    auto done = boost::asio::co_spawn(io, work(), boost::asio::use_future);
    // Returns when the coroutine has ended and no work is left, so get finds the result ready. An
    // exception thrown in the coroutine comes out of get.
    io.run();
    return done.get();
}

}  // namespace

bool dispatch_command(const std::string& name, const Json& args, const Reply& reply, CommandEnv& env)
{
    if (name == "notify_system") {
        auto title = required<std::string>(name, args, "title", reply);
        if (!title)
            return true;
        auto body = required<std::string>(name, args, "body", reply);
        if (!body)
            return true;
        env.notify(*title, *body);
        reply(Json(nullptr));
    } else if (name == "install_update" || name == "check_for_update" || name == "check_for_update_startup") {
        std::optional<std::string> lang;
        std::optional<bool> flag;
        if (name != "check_for_update_startup") {
            if (!optional_arg(name, args, "lang", reply, lang))
                return true;
            // One flag serves two commands, under the key "download" for an install and "force"
            // for a check. The startup check reads no arguments.
            if (!optional_arg(name, args, name == "install_update" ? "download" : "force", reply, flag))
                return true;
        }
        if (!env.updater) {
            // Answered through the background as well, so past the argument checks an update
            // command replies from there with or without a service.
            env.background([reply] { reply(fail(std::string(kNoUpdateService))); });
            return true;
        }
        // Everything is captured by value because the job may run after this call has returned;
        // the shared pointer keeps the updater's application alive until then.
        env.background([reply, app = env.updater, name, lang, flag] { reply(run_update_command(*app, name, lang, flag)); });
    } else if (name == "open_url_external") {
        auto url = required<std::string>(name, args, "url", reply);
        if (!url)
            return true;
        reply(null_or(env.open_url(*url)));
    } else if (name == "browser_view_sync") {
        // Each argument is read only after the one before it was good, so the reply is not called
        // twice when several are bad.
        auto x = required<double>(name, args, "x", reply);
        if (!x)
            return true;
        auto y = required<double>(name, args, "y", reply);
        if (!y)
            return true;
        auto w = required<double>(name, args, "width", reply);
        if (!w)
            return true;
        auto h = required<double>(name, args, "height", reply);
        if (!h)
            return true;
        auto visible = required<bool>(name, args, "visible", reply);
        if (!visible)
            return true;
        if (!env.browser)
            reply(fail(kNoBrowser));
        else
            reply(null_or(env.browser->sync(*x, *y, *w, *h, *visible)));
    } else if (name == "browser_view_hide" || name == "browser_view_reload") {
        if (!env.browser)
            reply(fail(kNoBrowser));
        else
            reply(null_or(name == "browser_view_hide" ? env.browser->hide() : env.browser->reload()));
    } else if (name == "browser_pick_start" || name == "browser_pick_stop") {
        // The job holds its own pointer, so the view cannot go away while a pick is being started
        // or stopped.
        auto browser = env.browser;
        bool start = name == "browser_pick_start";
        env.background([reply, browser, start] {
            if (!browser)
                reply(fail(kNoBrowser));
            else
                reply(null_or(start ? browser->start_element_pick() : browser->stop_element_pick()));
        });
    } else if (name == "browser_display_set") {
        auto mode = required<std::string>(name, args, "mode", reply);
        if (!mode)
            return true;
        // The mode is judged before the view, so an unknown one gets its own error even without a
        // view. dump quotes and escapes the mode, which is free text from the caller.
        auto parsed = models::BrowserDisplay::parse(*mode);
        if (!parsed)
            reply(fail(fmt::format("Unknown browser display mode {} — use docked | hidden | window", Json(*mode).dump())));
        else if (!env.browser)
            reply(fail(kNoBrowser));
        else
            reply(null_or(env.browser->set_display(*parsed)));
    } else if (name == "browser_display_get") {
        // Without a view this answers "docked" and not an error, unlike the other browser
        // commands.
        if (!env.browser)
            reply(Json(std::string(models::BrowserDisplay(models::BrowserDisplay::docked).text())));
        else
            reply(Json(std::string(env.browser->display().text())));
    } else if (name == "backend_boot_error") {
        auto error = backend_boot_error(env.data_dir, env.started);
        reply(error ? Json(*error) : Json(nullptr));
    } else {
        // The reply has not been called on this path; answering is left to the caller.
        return false;
    }
    return true;
}

}  // namespace pelunox::desktop
