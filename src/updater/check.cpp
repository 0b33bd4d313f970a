#include "updater/check.hpp"

#include "updater/linux_feed.hpp"
#include "updater/state.hpp"

namespace pelunox::updater {

namespace {

// An offer of the version that already runs is no offer.
void clear_if_applied(const App& app, UpdateInfo& info)
{
    if (info.available && update_already_applied(app, info)) {
        info.available = false;
        info.version.reset();
        info.status = "up-to-date";
    }
}

}  // namespace

boost::asio::awaitable<Result<UpdateInfo>> check_for_update(const App& app, std::optional<std::string> lang,
                                                            bool force)
{
    auto path = state_path(app);
    if (!force && !should_check(path)) {
        auto stored = cached_result(path);
        if (!stored)
            co_return empty_info("throttled", target_triple());
        UpdateInfo info = std::move(*stored);
        clear_if_applied(app, info);
        info.platform = target_triple();
        if (info.status != "up-to-date")
            info.status = "cached";
        co_return info;
    }
    // Before the request: a check that fails or hangs still starts the window.
    mark_checked(path);
    auto checked = co_await check_linux(app);
    if (!checked)
        co_return fail(checked.error());
    UpdateInfo info = std::move(*checked);
    clear_if_applied(app, info);
    save_result(path, info);
    co_return info;
}

boost::asio::awaitable<Result<UpdateInfo>> check_for_update_startup(const App& app)
{
    co_return co_await check_for_update(app, std::nullopt, false);
}

}  // namespace pelunox::updater
