/*
 * Fetches the send hooks from the application's registered states, creating them when absent.
 */
#include "chat/hooks.hpp"

#include "app/app_state.hpp"

namespace pelunox::chat {

std::shared_ptr<SendHooks> send_hooks(const app::AppState& app) { return app.registered.get_or_create<SendHooks>(); }

}  // namespace pelunox::chat
