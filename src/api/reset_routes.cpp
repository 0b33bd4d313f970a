#include "api/reset_routes.hpp"

#include "api/extract.hpp"
#include "api/helpers.hpp"
#include "api/static_files.hpp"
#include "app/app_state.hpp"
#include "app/reset.hpp"
#include "models/data_dir.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"

namespace pelunox::api::settings {

namespace fs = std::filesystem;

const RecordDesc<ResetRequest>& ResetRequest::record()
{
    using Self = ResetRequest;
    static const RecordDesc<Self> desc = describe<Self>("ResetRequest", defaulted("remove_account", &Self::remove_account),
                                                        defaulted("confirm", &Self::confirm));
    return desc;
}

namespace {

Response refused(unsigned status, std::string_view message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = message;
    return json_response(status, out);
}

}  // namespace

asio::awaitable<Response> reset_app(ApiState state, Request& req)
{
    if (!req.headers.find("content-type"))
        co_return refused(400, "Reset needs confirmation: send {\"confirm\": true} as JSON");
    auto body = optional_json_body<ResetRequest>(req);
    if (!body)
        co_return std::move(body.error());
    if (!*body || !(*body)->confirm)
        co_return refused(400, "Reset needs confirmation: send {\"confirm\": true} as JSON");
    const bool full = (*body)->remove_account;
    // The Secretary's browsers are closed (and its memory emptied) first:
    // their closes are awaited, the rest of the reset runs straight through.
    if (secretary::manager_of(*state.app))
        co_await secretary::manager_of(*state.app)->shutdown_for_reset();
    // The realtime sessions of network apps end with the data they served.
    secretary::network_skill::stop_all_sessions(*state.app);
    // The interface and the executable stay, wherever they were installed.
    std::vector<fs::path> program_files;
    if (auto dist = resolve_dist())
        program_files.push_back(*dist);
    if (auto exe = models::current_exe(); !exe.empty()) {
        program_files.push_back(exe);
        program_files.push_back(exe.parent_path());
    }
    if (auto reset = app::reset_installation(*state.app, full, program_files); !reset)
        co_return refused(500, reset.error().message());

    Json out = Json::object();
    out["ok"] = true;
    out["message"] = full ? "All user data cleared \xE2\x80\x94 the app is back to its first-install state."
                          : "All user data cleared (PeluNox login and providers kept).";
    co_return json_response(200, out);
}

}  // namespace pelunox::api::settings
