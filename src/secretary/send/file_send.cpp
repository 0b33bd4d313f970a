#include "secretary/send/file_send.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/drive/action.hpp"
#include "secretary/drive/send_file.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/file_routes.hpp"
#include "secretary/send/guards.hpp"
#include "skills/endpoints.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::secretary::send {

namespace {

// The two skill routes, each falling through to the next when it fails;
// none when neither delivered.
boost::asio::awaitable<std::optional<std::string>> send_by_skill(SecretaryHandle state, const WebApp& app,
                                                                 const WebAppProfile& profile, const std::string& to,
                                                                 const std::string& path, const std::string& caption)
{
    auto skill = adapter::find_adapter_skill(state, app);
    if (!skill)
        co_return std::nullopt;
    const auto endpoints = skills::endpoint_names(skill->dir);
    const bool has_endpoint = std::find(endpoints.begin(), endpoints.end(), "send_file") != endpoints.end();
    const bool has_script = skills::read_adapter_script(skill->dir, "adapters/actions/send_file.js").has_value();
    if (!has_endpoint && !has_script)
        co_return std::nullopt;
    auto backend = co_await pool::acquire_browser(state, app.company_id, app.id, profile);
    if (!backend) {
        fmt::print(stderr, "[secretary] adapter send_file skipped: {}\n", backend.error().message());
        co_return std::nullopt;
    }
    if (has_endpoint) {
        auto sent = co_await send_file_via_network(state, *backend, app, *skill, to, path, caption);
        if (sent)
            co_return *sent;
        fmt::print(stderr, "[secretary] {} network send_file failed ({}) — falling back to DOM\n", skill->name,
                   sent.error().message());
    }
    if (has_script) {
        auto sent = co_await send_file_via_skill(*backend, app, *skill, to, path, caption);
        if (sent)
            co_return *sent;
        fmt::print(stderr, "[secretary] {} send_file skill DOM path failed ({}) — falling back\n", skill->name,
                   sent.error().message());
    }
    co_return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> send_by_routes(SecretaryHandle state, const WebApp& app,
                                                           const std::string& to, const std::string& path,
                                                           const std::string& caption)
{
    const WebAppProfile profile = WebAppProfile::from(app);
    if (auto sent = co_await send_by_skill(state, app, profile, to, path, caption))
        co_return *sent;
    if (const WebAppAction* action = analyzed_action(app, "send_file")) {
        Json args = Json::object();
        args["to"] = to;
        args["file_path"] = path;
        args["caption"] = caption;
        co_return co_await drive::drive_action(state, app, *action, std::move(args));
    }
    co_return co_await drive::drive_send_file(state, app.company_id, app.id, profile, to, path, caption);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> webapp_send_file(SecretaryHandle state, connectors::Channel channel,
                                                             std::string to, std::string file_path, std::string caption)
{
    if (auto enabled = ensure_enabled(state, channel); !enabled)
        co_return tl::unexpected(enabled.error());
    auto app = channel_app(state, channel);
    if (!app)
        co_return tl::unexpected(app.error());
    if (app->status != "connected")
        co_return tl::unexpected(Error(fmt::format("app '{}' is not connected (status: {})", app->id, app->status)));
    if (auto usable = check_send_file(state.data_dir, file_path); !usable)
        co_return tl::unexpected(usable.error());

    // The ledger itself skips texts under three characters.
    const bool remember = !unicode_blank(caption);
    if (remember)
        inbound_ledger::record_outbound(state.ledgers->echo, state.data_dir, channel.id, to, caption);
    auto sent = co_await send_by_routes(state, *app, to, file_path, caption);
    if (!sent && remember)
        inbound_ledger::retract_outbound(state.ledgers->echo, state.data_dir, channel.id, to, caption);
    co_return sent;
}

}  // namespace pelunox::secretary::send
