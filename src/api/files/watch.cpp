/*
 * Turns one request into a call on the shared watcher: ending a watch has no failure answer, while
 * starting one may be refused and then answers with the watcher's error.
 */
#include "api/files/watch.hpp"

#include <filesystem>
#include <string>

#include "fs_watcher/fs_watcher.hpp"

namespace pelunox::api::files {

Answer fs_watch(fs_watcher::FsWatcher& watcher, std::string_view path, bool unwatch)
{
    if (path.empty())
        return fs_bad("path is required");
    std::filesystem::path folder{std::string(path)};
    Json rest = Json::object();
    if (unwatch) {
        watcher.unwatch(folder);
        rest["watching"] = false;
        return fs_ok(std::move(rest));
    }
    auto installed = watcher.watch(folder);
    if (!installed) {
        // The watcher's own sentence, with the status of what the path is.
        struct stat meta {};
        // A path that stats without error leaves code 0, so the refusal is the watcher's own and
        // gets fs_err.
        int code = stat_path(folder, meta);
        return code ? fs_failed(code, path, installed.error().message()) : fs_err(installed.error().message());
    }
    rest["watching"] = true;
    rest["installed"] = *installed;
    return fs_ok(std::move(rest));
}

}  // namespace pelunox::api::files
