#pragma once
// The upgrade role ("pelunox upgrade"): asks the maker's update feed for a
// newer build of this platform, downloads the package into a private
// temporary folder, checks it against the feed's SHA-256 when one is given,
// hands it to the package tool and prints one result line. It needs no
// manager, window or data directory and keeps no record.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::upgrade {

// The process exit status: 0 when installed or already up to date, else 1
// (the error printed after "pelunox upgrade: ").
int run();

// The line to print, or the error text.
Awaitable<Result<std::string>> do_upgrade();

// "deb", "rpm", "appimage" or "bin", from the extension of the URL's path
// (its query does not count).
std::string kind_from_url(std::string_view url);
std::optional<std::string> ext_from_url(std::string_view url);

// The kind's install steps; the error is the system's text when a program
// cannot start, else the kind's own sentence.
Result<void> install(const std::filesystem::path& file, const std::string& kind);

// The program, behind sudo or doas when one of them is found.
struct Command {
    std::string program;
    std::vector<std::string> args;
};
Command sudo_cmd(const std::string& program);
bool command_exists(const std::string& name);

}  // namespace pelunox::upgrade
