#include "api/routes.hpp"

#include "api/core_routes.hpp"
#include "api/transcribe.hpp"

namespace pelunox::api {

namespace {
// Binds the state to a handler taking (state, request).
template <typename F>
Handler bind(const ApiState& state, F f)
{
    if constexpr (std::is_invocable_r_v<asio::awaitable<Response>, F, ApiState, Request&>)
        return AsyncHandler([state, f](Request& req) { return f(state, req); });
    else
        return SyncHandler([state, f](Request& req) { return f(state, req); });
}
}  // namespace

Result<Router> router(const ApiState& s)
{
    using M = RouteMethod;
    Router r;

    // --- this subsystem: health and shutdown, secrets, watched folders, transcription
    TRY(r.add(M::Get, "/api/health", bind(s, health)));
    TRY(r.add(M::Post, "/api/shutdown", bind(s, shutdown)));
    TRY(r.add(M::Get, "/api/secrets", bind(s, secrets_routes::list_secrets)));
    TRY(r.add(M::Put, "/api/secrets/{key}", bind(s, secrets_routes::set_secret)));
    TRY(r.add(M::Delete, "/api/secrets/{key}", bind(s, secrets_routes::delete_secret)));
    TRY(r.add(M::Get, "/api/fs-inputs", bind(s, list_fs_inputs)));
    TRY(r.add(M::Put, "/api/fs-inputs", bind(s, upsert_fs_input)));
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}", bind(s, delete_fs_input)));
    TRY(r.add(M::Post, "/api/fs-inputs/{id}/ignore", bind(s, add_fs_input_ignore)));
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}/ignore", bind(s, clear_fs_input_ignore)));
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}/ignore/{pattern}", bind(s, remove_fs_input_ignore)));
    TRY(r.add(M::Post, "/api/transcribe", bind(s, transcribe_audio), RouteOptions{.body_limit = kTranscribeBodyLimit}));

    // --- chat sessions and event streams (the rest of this family comes with its subsystem)
    TRY(r.add(M::Get, "/api/events", bind(s, stream_all_events)));

    return r;
}

}  // namespace pelunox::api
