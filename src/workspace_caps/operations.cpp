/*
 * Carries out one named file operation on a workspace folder and returns its text or the reason it
 * was refused. call_interface looks up the workspace, resolves the `path` argument to a target,
 * picks the function by name and checks the target with inside_workspace before it runs anything.
 * The operations themselves do not repeat that check, so they must be reached only through
 * call_interface. They share one Call and leave reading and replacing of file contents to
 * safe_files.cpp.
 */
#include "workspace_caps/operations.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "stores/workspace_store.hpp"
#include "unicode/case.hpp"
#include "workspace_caps/safe_files.hpp"

namespace pelunox::workspace_caps {

namespace {

namespace sfs = std::filesystem;

// What an operation gets to work with. `args` is a reference to the caller's JSON, so a Call must
// not outlive the call_interface that made it.
struct Call {
    sfs::path workspace;
    std::string path_arg;
    sfs::path target;
    std::string target_text;
    const Json& args;

    // Gives an empty string when the arguments are not an object, the key is absent or its value
    // is not a string: {"path": 5} reads as "". Callers therefore cannot tell a missing argument
    // from an empty one, and each decides what empty means.
    std::string arg(const char* key) const
    {
        if (!args.is_object())
            return {};
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
};

tl::unexpected<Error> refuse(std::string message) { return fail(std::move(message)); }

Result<std::string> read_file(const Call& c)
{
    auto text = read_text_bounded(c.target);
    if (!text)
        return refuse(fmt::format("read_file {}: {}", c.target_text, text.error().message()));
    return std::move(*text);
}

Result<std::string> list_folder(const Call& c)
{
    std::error_code ec;
    if (!sfs::is_directory(c.target, ec))
        return refuse(fmt::format("not a folder: {}", c.target_text));
    sfs::directory_iterator it(c.target, ec), end;
    if (ec)
        return refuse(fmt::format("list_folder {}: {}", c.target_text, ec.message()));
    std::vector<std::string> names;
    // An error while stepping ends the loop, and the names read so far are still listed.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Looks at the entry itself and not at what a link points to, so a link to a folder is
        // listed without the trailing slash.
        auto status = it->symlink_status(type_ec);
        if (type_ec)
            continue;
        std::string name = utf8_lossy(it->path().filename().native());
        names.push_back(sfs::is_directory(status) ? name + "/" : name);
    }
    if (names.empty())
        return std::string("(empty)");
    // Directory iteration has no set order; sorting makes the listing repeatable.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) {
        if (!out.empty())
            out += '\n';
        out += n;
    }
    return out;
}

Result<std::string> search_folder(const Call& c)
{
    // walk lower-cases the file names but not the query, so the query has to be lowered here:
    // "READ" then finds "README.md". An empty query is held by every name and so matches every
    // file, up to the limit.
    std::string query = unicode::lower_case(c.arg("query"));
    std::vector<std::string> results;
    walk(c.target_text, query, results);
    if (results.empty())
        return fmt::format("no matches for '{}'", query);
    std::string out;
    for (const auto& r : results) {
        if (!out.empty())
            out += '\n';
        out += r;
    }
    return out;
}

Result<std::string> write_file(const Call& c)
{
    // An empty path would make the workspace folder itself the target.
    if (unicode_blank(c.path_arg))
        return refuse("write_file needs a non-empty `path`");
    std::error_code ec;
    // The link itself is examined, so a link to a folder passes this test and is then replaced by
    // the file.
    if (sfs::is_directory(sfs::symlink_status(c.target, ec)))
        return refuse(fmt::format(
            "write_file {} is a directory, not a file \u2014 remove it or target a file inside it", c.target_text));
    // The error code is not examined: if the folder is still missing, replace_file cannot create
    // its temporary file there and reports the reason.
    sfs::create_directories(c.target.parent_path(), ec);
    std::string content = c.arg("content");
    if (auto written = replace_file(c.target, content); !written)
        return refuse(fmt::format("write_file {}: {}", c.target_text, written.error().message()));
    return fmt::format("wrote {} bytes to {}", content.size(), c.path_arg);
}

// Replaces the first occurrence only: with "X" to "Y", "aXbX" becomes "aYbX". A missing new_string
// counts as empty and deletes the match. The file is read whole, so the size and UTF-8 limits of
// read_text_bounded apply here too.
Result<std::string> update_file(const Call& c)
{
    std::string old_string = c.arg("old_string");
    // Searching for an empty string succeeds at position 0, which would turn the edit into an
    // insertion at the start of the file.
    if (old_string.empty())
        return refuse("update_file needs a non-empty `old_string`");
    auto text = read_text_bounded(c.target);
    if (!text)
        return refuse(fmt::format("update_file {}: {}", c.target_text, text.error().message()));
    size_t at = text->find(old_string);
    if (at == std::string::npos)
        return refuse(fmt::format("old_string not found in {}", c.path_arg));
    text->replace(at, old_string.size(), c.arg("new_string"));
    if (auto written = replace_file(c.target, *text); !written)
        return refuse(fmt::format("update_file {}: {}", c.target_text, written.error().message()));
    return fmt::format("updated {}", c.path_arg);
}

// Removes a single directory entry; for a link that is the link and not the file it points to.
Result<std::string> delete_file(const Call& c)
{
    // unlink never removes a folder.
    if (::unlink(c.target.c_str()) != 0)
        return refuse(fmt::format("delete_file {}: {}", c.target_text, std::strerror(errno)));
    return fmt::format("deleted {}", c.path_arg);
}

using Operation = Result<std::string> (*)(const Call&);

// Names are compared exactly, case included, and must match the ids that manifest.cpp publishes.
// The null pointer for an unknown name has to be tested before the call.
Operation operation_named(std::string_view name)
{
    if (name == "read_file")
        return read_file;
    if (name == "list_folder")
        return list_folder;
    if (name == "search_folder")
        return search_folder;
    if (name == "write_file")
        return write_file;
    if (name == "update_file")
        return update_file;
    if (name == "delete_file")
        return delete_file;
    return nullptr;
}

}  // namespace

Result<std::string> call_interface(Locked<stores::WorkspaceStore>& workspaces, std::string_view workspace_id,
                                   std::string_view interface_name, const Json& args)
{
    std::optional<stores::Workspace> workspace = workspaces.lock()->get_workspace(workspace_id);
    if (!workspace || workspace->path.empty())
        return refuse("workspace has no path");
    Call call{sfs::path(workspace->path), {}, {}, {}, args};
    // Reads through the Call's own `args`, which is why the Call is built with empty fields first
    // and filled in afterwards.
    call.path_arg = call.arg("path");
    sfs::path given(call.path_arg);
    // With the workspace at /w, "a/b" becomes /w/a/b and an empty path /w. An absolute path is
    // taken as it stands, so it passes the check below only if it lies in the workspace.
    call.target = given.is_absolute() ? given : call.path_arg.empty() ? call.workspace : call.workspace / given;
    call.target_text = utf8_lossy(call.target.native());

    Operation op = operation_named(interface_name);
    if (!op)
        return refuse(fmt::format("unknown workspace interface '{}'", interface_name));
    if (!inside_workspace(call.workspace, call.target))
        return refuse(fmt::format("{} lies outside the workspace folder {} and was not touched", call.path_arg,
                                  utf8_lossy(call.workspace.native())));
    return op(call);
}

// Expects a query that is already lower-case. Only the names of non-folders are compared: a folder
// is entered, but its own name gives no result. A folder that cannot be opened adds nothing and
// does not stop the search.
void walk(const std::string& folder, std::string_view lower_query, std::vector<std::string>& results)
{
    if (results.size() >= kMaxSearchResults)
        return;
    std::error_code ec;
    sfs::directory_iterator it(sfs::path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Tested again for each entry because a nested call may have filled the shared list.
        if (results.size() >= kMaxSearchResults)
            return;
        std::error_code type_ec;
        // A link does not count as a folder here, so links that form a cycle cannot make the
        // recursion endless.
        auto status = it->symlink_status(type_ec);
        if (type_ec)
            continue;
        std::string name = utf8_lossy(it->path().filename().native());
        std::string full = utf8_lossy(it->path().native());
        if (sfs::is_directory(status))
            walk(full, lower_query, results);
        else if (unicode::lower_case(name).find(lower_query) != std::string::npos)
            results.push_back(std::move(full));
    }
}

}  // namespace pelunox::workspace_caps
