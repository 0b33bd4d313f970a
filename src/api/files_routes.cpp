/*
 * Connects the file and git requests to the use cases in api/files. A handler picks a record type
 * and a small closure; with_query or with_body parses the record, refuses path fields that cannot
 * be used, and hands both on to run_use_case, which does the work on the blocking pool and builds
 * the response. Parsing and the path check come first, so a refused request never reaches the
 * pool. The closures own copies of what they need, because a handler may return before the work is
 * done.
 */
#include "api/files_routes.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

#include "api/extract.hpp"
#include "api/helpers.hpp"
#include "api/files/answer.hpp"
#include "api/files/entries.hpp"
#include "api/files/git_views.hpp"
#include "api/files/listing.hpp"
#include "api/files/paste.hpp"
#include "api/files/read_write.hpp"
#include "api/files/search.hpp"
#include "api/files/watch.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "core/blocking.hpp"

namespace pelunox::api::file_routes {

// Named rather than file-local: the coroutine frames hold the handlers'
// lambdas, which a file-local template would give no linkage.
namespace detail {

// The fields of each request that hold a path. Every route that takes a
// path lists its record here, so none can reach the file system with a path
// the platform would shorten. (A single name is held to the stricter name
// rule by its route.)
using PathFields = std::vector<std::pair<std::string_view, const std::string*>>;
// The pointers lead into the record passed in, so a list is usable only while that record stays
// where it is; the check below finishes before the record is moved. The text beside each pointer
// is what the refusal calls the field.
PathFields path_fields(const FindFileQuery& q) { return {{"root", &q.root}}; }
PathFields path_fields(const BrowseQuery& q) { return {{"path", &q.path}}; }
PathFields path_fields(const FsPathQuery& q) { return {{"path", &q.path}}; }
PathFields path_fields(const FsDiffQuery& q) { return {{"path", &q.path}}; }
PathFields path_fields(const FsCommitQuery& q) { return {{"path", &q.path}}; }
PathFields path_fields(const CreateDirectoryRequest& b) { return {{"path", &b.path}}; }
PathFields path_fields(const FsCreateFileRequest& b) { return {{"path", &b.path}}; }
PathFields path_fields(const FsRenameRequest& b) { return {{"path", &b.path}}; }
PathFields path_fields(const FsDeleteRequest& b) { return {{"path", &b.path}}; }
// The fields are checked in this order: when both are unusable, the error names "from".
PathFields path_fields(const FsPasteRequest& b) { return {{"from", &b.from}, {"to", &b.to}}; }
PathFields path_fields(const FsWriteRequest& b) { return {{"path", &b.path}}; }
PathFields path_fields(const FsGitRestoreRequest& b) { return {{"path", &b.path}}; }
PathFields path_fields(const FsWatchRequest& b) { return {{"path", &b.path}}; }

// 400 {"ok": false, "error": ...} for the first path field that cannot be
// passed on as it stands; nothing when all can.
template <typename R>
std::optional<Response> refuse_unusable_paths(const R& record)
{
    // The overload is picked by the record's type, so a record without one above does not compile
    // here. An overload has to stand before this template to be found.
    for (const auto& [what, value] : path_fields(record)) {
        std::string why = unusable_path_reason(*value, what);
        if (!why.empty()) {
            files::Answer bad = files::fs_bad(why);
            return json_response(bad.status, bad.body);
        }
    }
    return std::nullopt;
}

// Runs the use case on the blocking pool (its file-system and git work in
// the request's order) and answers its status and body.
template <typename F>
Reply run_use_case(F work)
{
    files::Answer answer = co_await run_blocking(std::move(work));
    // Empty text means that the body is to be serialised. Non-empty text is sent unchanged as JSON
    // and the body is ignored, so a use case that fills text must put a complete JSON document
    // there.
    if (answer.text.empty())
        co_return json_response(answer.status, answer.body);
    Response out;
    out.status = answer.status;
    out.headers.add("content-type", "application/json");
    out.body = std::move(answer.text);
    co_return out;
}

// The query record read, then the use case run with it; a query that does
// not fit gets the framework's rejection.
template <typename Q, typename F>
Reply with_query(Request& req, F use_case)
{
    // The request is held by reference and must still be alive here. The use case is a by-value
    // parameter kept in the coroutine frame, so the handler's local closure may already be gone.
    auto query = query_record<Q>(req);
    if (!query)
        co_return std::move(query.error());
    if (auto refused = refuse_unusable_paths(*query))
        co_return std::move(*refused);
    // The pointers from the path check are finished with, so the record can move into the closure.
    // It stays there while the use case runs, which matters because use cases such as
    // files::fs_read take string_view arguments into its strings.
    auto work = [q = std::move(*query), use_case] { return use_case(q); };
    Response out = co_await run_use_case(std::move(work));
    co_return out;
}

// The same for a JSON body.
template <typename B, typename F>
Reply with_body(Request& req, F use_case)
{
    auto body = json_body<B>(req);
    if (!body)
        co_return std::move(body.error());
    if (auto refused = refuse_unusable_paths(*body))
        co_return std::move(*refused);
    auto work = [b = std::move(*body), use_case] { return use_case(b); };
    Response out = co_await run_use_case(std::move(work));
    co_return out;
}

}  // namespace detail

using detail::run_use_case;
using detail::with_body;
using detail::with_query;

Reply find_files(const ApiState& state, Request& req)
{
    // The root used when the query names none is the folder holding data_dir: "/srv/app/data"
    // gives "/srv/app". A bare "data" has an empty parent, which could not be opened as a folder,
    // hence the ".".
    std::filesystem::path root = state.app->data_dir.parent_path();
    if (root.empty())
        root = ".";
    auto use_case = [root](const FindFileQuery& q) { return files::find_files(q.query, q.root, q.type, q.limit, root); };
    return with_query<FindFileQuery>(req, use_case);
}

Reply browse_directories(const ApiState&, Request& req)
{
    return with_query<BrowseQuery>(req, [](const BrowseQuery& q) { return files::browse_directories(q.path); });
}

Reply create_directory(const ApiState&, Request& req)
{
    auto use_case = [](const CreateDirectoryRequest& b) { return files::create_directory(b.path, b.name); };
    return with_body<CreateDirectoryRequest>(req, use_case);
}

Reply get_home_path(const ApiState&, Request&)
{
    // There is no record to read and so no path to check, which is why this goes straight to the
    // pool.
    return run_use_case([] { return files::get_home_path(); });
}

Reply fs_list(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_list(q.path); });
}

Reply fs_create_file(const ApiState&, Request& req)
{
    auto use_case = [](const FsCreateFileRequest& b) { return files::fs_create_file(b.path, b.name); };
    return with_body<FsCreateFileRequest>(req, use_case);
}

Reply fs_rename(const ApiState&, Request& req)
{
    return with_body<FsRenameRequest>(req, [](const FsRenameRequest& b) { return files::fs_rename(b.path, b.name); });
}

Reply fs_delete(const ApiState&, Request& req)
{
    return with_body<FsDeleteRequest>(req, [](const FsDeleteRequest& b) { return files::fs_delete(b.path); });
}

Reply fs_copy(const ApiState&, Request& req)
{
    auto use_case = [](const FsPasteRequest& b) { return files::fs_paste(b.from, b.to, files::PasteMode::Copy); };
    return with_body<FsPasteRequest>(req, use_case);
}

Reply fs_move(const ApiState&, Request& req)
{
    auto use_case = [](const FsPasteRequest& b) { return files::fs_paste(b.from, b.to, files::PasteMode::Move); };
    return with_body<FsPasteRequest>(req, use_case);
}

Reply fs_read(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_read(q.path); });
}

Reply fs_stat(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_stat(q.path); });
}

Reply fs_write(const ApiState&, Request& req)
{
    // Both contents travel on; the use case takes the decoded base64 unless it is blank, so two
    // empty fields save an empty file.
    auto use_case = [](const FsWriteRequest& b) { return files::fs_write(b.path, b.content, b.content_base64); };
    return with_body<FsWriteRequest>(req, use_case);
}

Reply fs_diff(const ApiState&, Request& req)
{
    return with_query<FsDiffQuery>(req, [](const FsDiffQuery& q) { return files::fs_diff(q.path, q.commit); });
}

Reply fs_git_log(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_git_log(q.path); });
}

Reply fs_git_commit_files(const ApiState&, Request& req)
{
    auto use_case = [](const FsCommitQuery& q) { return files::fs_git_commit_files(q.path, q.commit); };
    return with_query<FsCommitQuery>(req, use_case);
}

Reply fs_git_restore_preview(const ApiState&, Request& req)
{
    auto use_case = [](const FsCommitQuery& q) { return files::fs_git_restore_preview(q.path, q.commit); };
    return with_query<FsCommitQuery>(req, use_case);
}

Reply fs_git_status(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_git_status(q.path); });
}

Reply fs_git_branches(const ApiState&, Request& req)
{
    return with_query<FsPathQuery>(req, [](const FsPathQuery& q) { return files::fs_git_branches(q.path); });
}

Reply fs_git_restore(const ApiState&, Request& req)
{
    auto use_case = [](const FsGitRestoreRequest& b) { return files::fs_git_restore(b.path, b.commit); };
    return with_body<FsGitRestoreRequest>(req, use_case);
}

Reply fs_watch(const ApiState& state, Request& req)
{
    // The watcher handle is copied into the closure, so the work on the pool does not reach back
    // into state.
    auto watcher = state.app->fs_tree_watcher;
    auto use_case = [watcher](const FsWatchRequest& b) { return files::fs_watch(*watcher, b.path, b.unwatch); };
    return with_body<FsWatchRequest>(req, use_case);
}

Reply fs_open(const ApiState&, Request& req)
{
    // Borrows the delete request's record for its path; a field made required there would be
    // required here too.
    return with_body<FsDeleteRequest>(req, [](const FsDeleteRequest& b) { return files::fs_open(b.path); });
}

}  // namespace pelunox::api::file_routes
