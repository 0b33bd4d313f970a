/*
 * Fills the engine's delegates with closures over one chat state, so nodes can run staff turns and
 * post to groups without the engine calling those modules itself. Errors are handed back as errors
 * here, not turned into text.
 */
#include "workflow_engine/bind/node_delegates.hpp"

#include "groups/run/post.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff.hpp"

namespace pelunox::workflow_engine::bind {

namespace {

// Takes its arguments by value, since a coroutine keeps references as references and the caller's
// objects may be gone when it resumes.
asio::awaitable<Result<StaffTurnReply>> staff_turn(chat::ChatRuntime state, staff::Staff member, std::string workspace,
                                                   std::string session_key, std::string text, bool with_user)
{
    // Workflow turns carry no channel origin.
    staff::run::Delegation delegation;
    // The flag is inverted on the way: with_user true means no_user false.
    delegation.no_user = !with_user;
    auto turn = co_await staff::run::run_turn_sync_with_sid(std::move(state), std::move(member), std::move(workspace),
                                                            std::move(session_key), std::move(text), std::nullopt,
                                                            std::move(delegation));
    if (!turn)
        co_return fail(turn.error());
    co_return StaffTurnReply{std::move(turn->reply), std::move(turn->session_id)};
}

}  // namespace

void install_node_delegates(NodeDelegates& delegates, chat::ChatRuntime state)
{
    // A plain function, not a coroutine: it copies state and member into staff_turn's frame before
    // it returns the awaitable.
    delegates.staff_turn = [state](const staff::Staff& member, std::string workspace, std::string key, std::string text,
                                   bool with_user) {
        return staff_turn(state, member, std::move(workspace), std::move(key), std::move(text), with_user);
    };
    delegates.post_message = [state](const std::string& group_id, const std::string& role, const std::string& author,
                                     const std::string& content, Json meta) -> Result<void> {
        auto posted = groups::run::post_message(state, group_id, role, author, content, std::move(meta));
        if (!posted)
            return fail(posted.error());
        // The posted message itself is dropped; callers learn only that it succeeded.
        return {};
    };
}

}  // namespace pelunox::workflow_engine::bind
