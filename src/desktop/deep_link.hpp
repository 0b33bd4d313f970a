#pragma once
// Links of the "pelunox" scheme. Every link brings the main window forward;
// one that carries both "code" and "state" (an account sign-in result) is
// forwarded once to the local API's sign-in route,
// http://127.0.0.1:8090/api/pelunox/callback?code=...&state=...
// Links arrive in the start arguments (the scheme's .desktop handler passes
// the link as %u) and in the hand-overs of second starts.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::desktop {

struct SignIn {
    std::string code;
    std::string state;
};

// True for "scheme:rest" with a valid scheme name and no white space or
// control characters.
bool is_absolute_url(std::string_view url);
// The query of an absolute URL (between "?" and "#"; empty when absent).
std::string_view url_query(std::string_view url);
// form-urlencoded pairs: "+" is a space, percent escapes decoded.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);
// The last "code" and the last "state" of the query, when both are present.
std::optional<SignIn> sign_in_of(std::string_view url);
std::string callback_address(const SignIn& sign_in);

// A link argument of a start or hand-over: longer than 9 bytes, beginning
// with "pelunox://" exactly, and an absolute URL.
bool is_pelunox_link(std::string_view arg);

// handle_pelunox_deep_link: shows the main window, then forwards each
// sign-in link whose (code, state) was not forwarded before.
class DeepLinks {
public:
    using Forward = std::function<void(const std::string& address)>;
    DeepLinks(std::function<void()> show_main, Forward forward)
        : show_main_(std::move(show_main)), forward_(std::move(forward))
    {
    }

    void handle(const std::vector<std::string>& urls);

private:
    std::function<void()> show_main_;
    Forward forward_;
    std::mutex mu_;
    std::set<std::pair<std::string, std::string>> forwarded_;
};

// Sends GET to the address on a thread of its own; the answer and any
// failure are dropped.
void forward_in_background(const std::string& address);

// Writes "pelunox.desktop" (x-scheme-handler/pelunox, Exec the executable
// with %u) into $XDG_DATA_HOME/applications (default ~/.local/share) when
// its content changed, with its icon in $XDG_DATA_HOME/icons/hicolor, and
// makes it the scheme's default with xdg-mime. An
// installed copy, whose prefix holds share/applications/pelunox.desktop,
// writes nothing and returns that entry.
Result<std::filesystem::path> register_scheme(const std::filesystem::path& executable);
// The text of that file.
std::string desktop_entry(const std::filesystem::path& executable);

}  // namespace pelunox::desktop
