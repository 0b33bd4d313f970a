#include "groups/run/post.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "groups/run/member_turns.hpp"
#include "groups/system_note.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/context_bag.hpp"

namespace pelunox::groups::run {

namespace {

// Writes one stamp: the record is read and re-serialised under the store's
// lock, flushed to disk outside it (posts do not wait for the disk), and
// put in place only when nobody saved the room meanwhile (else tried anew).
void write_stamp(const GroupHandle& app, const std::string& id, const std::string& at)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::optional<GroupStore::RecordRewrite> rewrite = app.groups().lock()->prepare_stamp(id, at);
        if (!rewrite || !GroupStore::flush_rewrite(*rewrite))
            return;  // gone, already as new, or not writable: the message is stored, the stamp is cosmetic
        if (app.groups().lock()->commit_rewrite(*rewrite)) {
            GroupStore::settle_rewrite(*rewrite);
            return;
        }
    }
}

// The room's updated_at follows its newest message. One writer per room on
// the blocking pool, a stamp never going backwards; back-to-back posts share
// its writes.
void stamp_group(std::shared_ptr<const GroupHandle> app, std::string id, std::string at)
{
    if (!app->groups().lock()->want_stamp(id, at))
        return;
    boost::asio::post(blocking_pool(), [app = std::move(app), id = std::move(id), at = std::move(at)] {
        std::string stamp = at;
        for (;;) {
            write_stamp(*app, id, stamp);
            std::optional<std::string> newer = app->groups().lock()->stamp_written(id, stamp);
            if (!newer)
                return;
            stamp = std::move(*newer);
        }
    });
}

}  // namespace

Result<GroupMessage> post_message(const chat::ChatRuntime& api, const std::string& group_id, const std::string& role,
                                  const std::string& author, const std::string& content, Json meta)
{
    const GroupHandle& app = *api.group_handle;
    auto group = app.groups().lock()->get(group_id);
    if (!group)
        return fail(fmt::format("group '{}' not found", group_id));
    if (!group->enabled && role != "system")
        return fail(fmt::format("group '{}' is disabled", group_id));

    const bool silent = is_silent(meta);
    GroupMessage message = make_message(group_id, role, author, content, std::move(meta));
    std::uint64_t at = 0;
    TRY(app.groups().lock()->add_message(message, &at));
    stamp_group(api.group_handle, group_id, message.created_at);
    announce_message(app.events, message);

    const bool starts = app.groups().lock()->streak_after_post(group_id, role, silent);
    if (starts && !group->members.empty())
        run::queue_member_turns(api, group_id, message.id, at);
    return message;
}

Result<GroupMessage> post_system_note(const GroupHandle& app, const std::string& group_id, const std::string& content,
                                      Json meta)
{
    return groups::post_system_note(app.groups(), app.events, group_id, content, std::move(meta));
}

std::string render(std::string_view tmpl, const Json& values)
{
    return workflow_engine::ContextBag::seed(values).substitute(tmpl);
}

std::string resolve(const GroupHandle& app, const std::string& workspace_id, const std::string& path)
{
    std::filesystem::path base(".");
    if (auto ws = app.workspaces().lock()->get_workspace(workspace_id); ws && !ws->path.empty())
        base = ws->path;
    std::filesystem::path p(path);
    if (p.is_absolute())
        return path;
    return utf8_lossy((base / p).string());
}

}  // namespace pelunox::groups::run
