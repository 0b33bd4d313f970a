/*
 * Recognises the application's links, passes sign-in results to the local API and registers the
 * link scheme with the desktop. DeepLinks::handle takes code and state from each link, drops pairs
 * it has seen, builds the local address and hands it to the forward function. The seen pairs are
 * kept under a mutex and in memory alone, so a new process starts with none. register_scheme puts
 * the entry in place before it names it as the handler.
 */
#include "desktop/deep_link.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/probe.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "desktop/assets.hpp"
#include "platform/launch.hpp"

namespace pelunox::desktop {

bool is_absolute_url(std::string_view url)
{
    // What precedes the first colon is the scheme: a letter, then letters, digits, "+", "-" or
    // ".". So "a1:b" passes, while ":b" and "1a:b" fail.
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(url[0]))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    }
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

std::optional<SignIn> sign_in_of(std::string_view url)
{
    std::optional<std::string> code, state;
    for (auto& [name, value] : parse_form(query_of(url))) {
        // A later pair overwrites an earlier one: code=a&code=b&state=c gives b and c.
        if (name == "code")
            code = value;
        else if (name == "state")
            state = value;
    }
    if (!code || !state)
        return std::nullopt;
    return SignIn{*code, *state};
}

std::string callback_address(const SignIn& s)
{
    // Encoded again, because a "&" or "#" inside a value would otherwise end it early.
    return "http://127.0.0.1:8090/api/pelunox/callback?code=" + percent_encode(s.code) +
           "&state=" + percent_encode(s.state);
}

bool is_pelunox_link(std::string_view arg)
{
    return arg.size() > 9 && arg.starts_with("pelunox://") && is_absolute_url(arg);
}

void DeepLinks::handle(const std::vector<std::string>& urls)
{
    show_main_();
    for (const auto& url : urls) {
        auto sign_in = sign_in_of(url);
        if (!sign_in)
            continue;
        {
            // A one-time code is exchanged once: the same link may come
            // from the start arguments and from a hand-over.
            std::lock_guard lock(mu_);
            // The pair is recorded before it is forwarded, and the lock ends with this block, so
            // forward_ runs without holding it.
            if (!forwarded_.emplace(sign_in->code, sign_in->state).second) {
                log::line("deep-link", "sign-in callback already forwarded; ignoring the repeat");
                continue;
            }
        }
        log::line("deep-link", "forwarding a sign-in callback to the local API");
        forward_(callback_address(*sign_in));
    }
}

void forward_in_background(const std::string& address)
{
    constexpr std::string_view base = "http://127.0.0.1:8090";
    std::string target = address.starts_with(base) ? address.substr(base.size()) : address;
    std::thread([target] {
        auto request =
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nAccept: */*\r\nConnection: close\r\n\r\n", target);
        (void)app::raw_exchange("127.0.0.1", 8090, request, 30'000);
    }).detach();
}

std::string desktop_entry(const std::filesystem::path& executable)
{
    std::string quoted;
    for (char c : executable.string()) {
        // A "$" in the path is written as \\$, which the string rules read as \$ and the Exec
        // rules as a plain "$".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";  // escaped once for the string, once for Exec
        quoted.push_back(c);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=PeluNox\n"
           "Comment=Desktop workplace for AI agents\n"
           "Exec=\"" +
           quoted +
           "\" %u\n"
           "Icon=pelunox\n"
           "Terminal=false\n"
           "Categories=Utility;\n"
           "MimeType=x-scheme-handler/pelunox;\n";
}

namespace {

// The entry's icon in the user's icon theme (the window's 32x32 icon), so
// that the menu shows it for a copy that installed none; rewritten only
// when it differs. A failure leaves the menu's generic icon.
void write_user_icon(const std::filesystem::path& data_home)
{
    const auto file = data_home / "icons" / "hicolor" / "32x32" / "apps" / "pelunox.png";
    const std::string_view png = icon_png();
    std::ifstream in(file, std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    // The stream has failed when the file could not be opened, so a missing icon is not taken for
    // an equal one.
    if (in && old.str() == png)
        return;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        // A directory that could not be created also shows up here, as a failed write. The old
        // icon then stays.
        if (!out.flush())
            return;
    }
    std::filesystem::rename(tmp, file, ec);
}

}  // namespace

Result<std::filesystem::path> register_scheme(const std::filesystem::path& executable)
{
    // An installed copy brings its entry (bin/pelunox beside
    // share/applications/pelunox.desktop): a copy of the user's own would
    // outlive the program's removal.
    std::error_code exists_ec;
    // For /opt/x/bin/pelunox this is /opt/x/share/applications/pelunox.desktop. When it exists,
    // the default handler is left alone too.
    if (auto installed = executable.parent_path().parent_path() / "share" / "applications" / "pelunox.desktop";
        executable.has_parent_path() && std::filesystem::is_regular_file(installed, exists_ec))
        return installed;
    auto found = paths::data_home();
    if (!found)
        return fail("neither XDG_DATA_HOME nor HOME is set");
    std::filesystem::path data_home = *found;
    auto dir = data_home / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    write_user_icon(data_home);
    auto file = dir / "pelunox.desktop";
    auto text = desktop_entry(executable);
    std::ifstream in(file, std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (!in || old.str() != text) {
        // Written beside the entry and renamed over it, so that a reader finds the old text or the
        // new, not a part of it.
        auto tmp = file;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush())
                return fail(fmt::format("cannot write {}", tmp.string()));
        }
        std::filesystem::rename(tmp, file, ec);
        if (ec)
            return fail(fmt::format("cannot write {}: {}", file.string(), ec.message()));
        // Runs after the rename, since xdg-mime is given the entry by name, and only when the text
        // changed: a handler the user picks later stands until the next change.
        TRY(platform::spawn_detached({"xdg-mime", "default", "pelunox.desktop", "x-scheme-handler/pelunox"}));
    }
    return file;
}

}  // namespace pelunox::desktop
