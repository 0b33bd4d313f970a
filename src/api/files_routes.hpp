/*
 * Declares one handler per route, all with the same signature. A handler may return before its
 * reply is ready: it reads state beforehand where it uses it, but passes the request by reference
 * into a coroutine, so the caller must keep the request alive until the reply has finished.
 */
#pragma once
// The file manager's and git view's routes: each reads its query or body
// record and runs its use case (api/files/) on the blocking pool.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::file_routes {

using Reply = Awaitable<Response>;

Reply find_files(const ApiState& state, Request& req);
Reply browse_directories(const ApiState& state, Request& req);
Reply create_directory(const ApiState& state, Request& req);
Reply get_home_path(const ApiState& state, Request& req);
Reply fs_list(const ApiState& state, Request& req);
Reply fs_create_file(const ApiState& state, Request& req);
Reply fs_rename(const ApiState& state, Request& req);
Reply fs_delete(const ApiState& state, Request& req);
// A taken name yields a numbered one, so the client must read the new path from the answer.
Reply fs_copy(const ApiState& state, Request& req);
Reply fs_move(const ApiState& state, Request& req);
Reply fs_read(const ApiState& state, Request& req);
Reply fs_stat(const ApiState& state, Request& req);
Reply fs_write(const ApiState& state, Request& req);
Reply fs_diff(const ApiState& state, Request& req);
Reply fs_git_log(const ApiState& state, Request& req);
Reply fs_git_commit_files(const ApiState& state, Request& req);
Reply fs_git_restore_preview(const ApiState& state, Request& req);
Reply fs_git_status(const ApiState& state, Request& req);
Reply fs_git_branches(const ApiState& state, Request& req);
Reply fs_git_restore(const ApiState& state, Request& req);
// Besides find_files, the only handler that reads state.
Reply fs_watch(const ApiState& state, Request& req);
Reply fs_open(const ApiState& state, Request& req);

}  // namespace pelunox::api::file_routes
