#include "api/files/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

struct ListedEntry {
    std::string raw;   // the name's bytes
    std::string name;  // as UTF-8 text
    std::string key;   // the lower-cased name
    unsigned char type = DT_UNKNOWN;
    bool folder = false;
    bool keep = true;
    std::uint64_t size = 0;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Kind, size and sort key of each entry; a symbolic link, or an entry
// whose metadata cannot be read, is dropped. Reading the metadata is what a
// listing of many entries spends its time on.
void describe_entries(int dir_fd, bool with_size, std::vector<ListedEntry>& entries)
{
    for (ListedEntry& e : entries) {
        if (with_size || e.type == DT_UNKNOWN) {
            struct stat meta {};
            if (::fstatat(dir_fd, e.raw.c_str(), &meta, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(meta.st_mode)) {
                e.keep = false;
                continue;
            }
            e.folder = S_ISDIR(meta.st_mode);
            e.size = static_cast<std::uint64_t>(meta.st_size);
        } else {
            e.folder = e.type == DT_DIR;
        }
        e.name = utf8_lossy(e.raw);
        e.key = unicode::lower_case(e.name);
    }
}

// The entries of a folder without symbolic links, folders first, then by
// lower-cased name in byte order; equal keys keep the listing's order. The
// errno value when the folder cannot be opened. `with_size` asks for the
// sizes.
int read_folder(const fs::path& folder, bool with_size, bool skip_dot_names, std::vector<ListedEntry>& out)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return errno;
    std::vector<ListedEntry> listed;
    while (struct dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_LNK || (skip_dot_names && name.front() == '.'))
            continue;
        ListedEntry entry;
        entry.raw = name;
        entry.type = e->d_type;
        listed.push_back(std::move(entry));
    }
    describe_entries(::dirfd(dir.get()), with_size, listed);
    std::vector<std::uint32_t> order;
    order.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i].keep)
            order.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (listed[a].folder != listed[b].folder)
            return listed[a].folder;
        return listed[a].key < listed[b].key;
    });
    out.reserve(order.size());
    for (auto i : order)
        out.push_back(std::move(listed[i]));
    return 0;
}

// "/" as the one drive root, then the Desktop and Documents shortcuts.
Json roots()
{
    Json out = Json::array();
    struct stat meta {};
    if (stat_path("/", meta) == 0)
        out.push_back(Json{{"name", "/"}, {"path", "/"}, {"type", "drive"}});
    if (auto desktop = user_folder("DESKTOP", "Desktop"))
        out.push_back(Json{{"name", "Desktop"}, {"path", path_text(*desktop)}, {"type", "shortcut"}});
    if (auto documents = user_folder("DOCUMENTS", "Documents"))
        out.push_back(Json{{"name", "Documents"}, {"path", path_text(*documents)}, {"type", "shortcut"}});
    return out;
}

// The value of XDG_<key>_DIR in user-dirs.dirs with "$HOME" expanded;
// nothing when the file or the line is missing.
std::optional<fs::path> xdg_user_dir(std::string_view key, const fs::path& home)
{
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else
        config = home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    if (!in)
        return std::nullopt;
    std::string wanted = "XDG_" + std::string(key) + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(wanted))
            continue;
        std::string value = line.substr(wanted.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME"))
            value = home.native() + value.substr(5);
        if (value.empty() || value.front() != '/')
            return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

fs::path home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

std::optional<fs::path> user_folder(std::string_view key, std::string_view fallback)
{
    fs::path home = home_folder();
    if (auto configured = xdg_user_dir(key, home)) {
        // A folder set to home itself means the user turned it off.
        if (configured->lexically_normal() == (home / "").lexically_normal() ||
            configured->lexically_normal() == home.lexically_normal())
            return std::nullopt;
        return configured;
    }
    std::error_code ec;
    fs::path guess = home / fallback;
    if (fs::is_directory(guess, ec))
        return guess;
    return std::nullopt;
}

Answer fs_list(std::string_view path)
{
    fs::path folder{std::string(path)};
    std::vector<ListedEntry> entries;
    if (int code = read_folder(folder, /*with_size=*/true, /*skip_dot_names=*/false, entries))
        return fs_err("cannot read folder: " + system_text(code));
    // A folder may hold a great many entries: the answer is written as
    // text directly, in the key order {"ok", "path", "entries": [{"name",
    // "path", "type", "size"}]}.
    std::string prefix = path_text(folder);
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    Answer answer;
    std::string& out = answer.text;
    out.reserve(64 + entries.size() * (2 * prefix.size() + 96));
    out += "{\"ok\":true,\"path\":";
    append_json_text(out, path_text(folder));
    out += ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& e = entries[i];
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        append_json_text(out, e.name);
        out += ",\"path\":";
        append_json_text(out, prefix + e.name);
        out += e.folder ? ",\"type\":\"folder\",\"size\":" : ",\"type\":\"file\",\"size\":";
        out += std::to_string(e.size);
        out += '}';
    }
    out += "]}";
    return answer;
}

Json list_folder_entries(const fs::path& folder)
{
    std::vector<ListedEntry> entries;
    Json list = Json::array();
    if (read_folder(folder, /*with_size=*/false, /*skip_dot_names=*/true, entries) != 0)
        return list;
    for (auto& e : entries) {
        Json item = Json::object();
        item["name"] = e.name;
        item["path"] = path_text(folder / e.name);
        item["type"] = e.folder ? "folder" : "file";
        list.push_back(std::move(item));
    }
    return list;
}

Answer browse_directories(std::string_view path)
{
    Json body = Json::object();
    body["path"] = utf8_lossy(path);
    body["home"] = path_text(home_folder());
    body["platform"] = "linux";
    Json drives = roots();
    body["entries"] = path.empty() ? drives : list_folder_entries(fs::path(std::string(path)));
    body["drives"] = std::move(drives);
    return {200, std::move(body)};
}

Answer get_home_path()
{
    Json body = Json::object();
    body["home"] = path_text(home_folder());
    return {200, std::move(body)};
}

}  // namespace pelunox::api::files
