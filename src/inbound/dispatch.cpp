/*
 * Takes one inbound message and finds who handles it: listening teams, a workflow, a staff member
 * or nobody. dispatch tries the routes in a fixed order and returns at the first that takes the
 * message, so the order of its blocks decides who wins. The helpers above it build what each route
 * is given: variables for workflows, meta for room posts, task text for staff. Each path calls
 * record_decision or drop_event on the shared entries, so the message's fate is noted.
 */
#include "inbound/dispatch.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connectors/manager.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "inbound/drop.hpp"
#include "inbound/entries/entry_list.hpp"
#include "inbound/entries/entry_workflows.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/router.hpp"
#include "services/turn_services.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::inbound {

namespace asio = boost::asio;
using connectors::Channel;
using connectors::InboundMessage;

namespace {

// Names the trigger for entry workflows and for a channel's own workflow alike.
constexpr std::string_view kTrigger = "channel_message";

// Keeps an outside value on its line of the task text: the title "Ann\nOn: x" becomes "Ann On: x"
// and cannot start a header line. The length stays the same, so "\r\n" turns into two spaces.
std::string one_line(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// A header value from outside that cannot pass for the manager's mark.
std::string header_value(std::string_view text)
{
    // Line breaks go first, so that a mark split over two lines becomes "THE BOSS" and is found by
    // the search below.
    std::string out = one_line(text);
    // The replacement has the same eight characters in lower case, so searching again from the
    // same place does not find it and the loop moves on.
    for (std::size_t at = out.find("THE BOSS"); at != std::string::npos; at = out.find("THE BOSS", at))
        out.replace(at, 8, "the boss");
    return out;
}

std::string joined(const std::vector<std::string>& items)
{
    return fmt::format("{}", fmt::join(items, ", "));
}

// Sets all three variables even without attachments: "", 0 and false. Two files give
// "a.png\nb.pdf", 2 and true.
void add_attachments(Json& vars, const InboundMessage& m)
{
    std::string names;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        if (i)
            names += "\n";
        names += m.attachments[i].filename;
    }
    vars["attachment_names"] = names;
    vars["attachment_count"] = m.attachments.size();
    vars["has_attachments"] = !m.attachments.empty();
}

// The texts a merged message was made of, for the reply waits to try one by one.
void add_merged_texts(Json& vars, const InboundMessage& m)
{
    // Left out for a message that was not merged, so a reader must allow for a missing key.
    if (!m.merged_texts.empty())
        vars[input_rules::kMergedTextsVar] = m.merged_texts;
}

// A smaller set than entry_variables: no sender, reply or history fields. `entry` repeats the
// channel id and is set only here.
Json feed_variables(const InboundMessage& m)
{
    Json v = Json::object();
    v["peer"] = m.peer;
    v["peer_title"] = m.peer_title;
    v["text"] = m.text;
    v["channel"] = m.channel_id;
    v["entry"] = m.channel_id;
    v["workspace"] = m.workspace;
    v["platform_msg_id"] = m.platform_msg_id;
    v["message_id"] = m.message_id;
    add_attachments(v, m);
    add_merged_texts(v, m);
    return v;
}

// Workflows that fired without a team are skipped, so an empty result does not mean that nothing
// fired.
std::vector<std::string> group_ids(const std::vector<input_rules::FiredEntryWorkflow>& fired)
{
    std::vector<std::string> ids;
    for (const auto& f : fired)
        if (f.group)
            ids.push_back(f.group->first);
    return ids;
}

// Without an engine the result is empty, which callers treat just like no workflow matching.
std::vector<input_rules::FiredEntryWorkflow> fire(const DispatchContext& ctx, std::string_view channel, Json vars)
{
    if (!ctx.engine)
        return {};
    return input_rules::fire_entry_workflows(ctx.engine, channel, kTrigger, std::move(vars), true, true);
}

// The decision is "filtered" whether or not a team listens; only the note and the list of teams
// differ.
void deliver_filtered(const DispatchContext& ctx, const InboundMessage& m)
{
    auto groups = group_ids(fire(ctx, m.channel_id, feed_variables(m)));
    auto note = groups.empty() ? "secretary published; no listening team matched yet"
                               : "secretary published to the listening teams";
    input_rules::record_decision(*ctx.entries, m, "filtered", note, groups);
}

Json group_meta(const EntriesHandle& app, const InboundMessage& m, bool filtered)
{
    Json meta = Json::object();
    meta["peer"] = m.peer;
    meta["peer_title"] = m.peer_title;
    meta["sender_uid"] = m.sender_uid;
    meta["sender_title"] = m.sender_title;
    meta["sender_label"] = input_rules::sender_label(app, m);
    meta["peer_kind"] = m.peer_kind;
    meta["mentioned"] = m.mentioned;
    meta["reply_to"] = m.reply_to;
    meta["reply_to_date"] = m.reply_to_date;
    meta["random_id"] = m.random_id;
    meta["date_ms"] = m.date_ms;
    meta["history"] = input_rules::peer_history(app, m.channel_id, m.peer, 8);
    // Here message_id is the platform's id, whereas entry_variables puts that under
    // platform_msg_id and gives message_id the message's own field.
    meta["message_id"] = m.platform_msg_id;
    meta["channel"] = m.channel_id;
    meta["filtered"] = filtered;
    // posted_before looks for these refs under the same key after a restart; if the two names
    // part, the message is posted again.
    if (!m.journal.refs.empty())
        meta["inbound_refs"] = m.journal.refs;
    return meta;
}

// Whether the room already holds the post of every journal entry the
// message stands for: a message taken up again after a restart that came
// between the post and the journal's settling.
bool posted_before(const DispatchContext& ctx, const InboundMessage& m, const std::string& group)
{
    // A message that is not a replay cannot have been posted before. Without refs `left` would
    // start out empty, and the first post that carries refs would pass for a match.
    if (m.journal.replay_of_ms == 0 || m.journal.refs.empty())
        return false;
    // Refs are crossed off over all posts of the room: a message merged from a and b counts as
    // posted when one post holds a and another holds b. If only a is found, the message is posted
    // again.
    std::set<std::string> left(m.journal.refs.begin(), m.journal.refs.end());
    for (const auto& post : ctx.state.services->groups().lock()->list_messages(group)) {
        // Posts whose meta is no object or has no list of refs say nothing about journal entries
        // and are passed over.
        if (!post.meta.is_object())
            continue;
        auto refs = post.meta.find("inbound_refs");
        if (refs == post.meta.end() || !refs->is_array())
            continue;
        for (const auto& ref : *refs)
            if (ref.is_string())
                left.erase(ref.get<std::string>());
        if (left.empty())
            return true;
    }
    return false;
}

// The room post; the error text when it failed.
std::optional<std::string> post_to_group(const DispatchContext& ctx, const InboundMessage& m, const std::string& group)
{
    // The sender's label is the author; a sender without one is shown by the peer id.
    std::string author = input_rules::sender_label(*ctx.entries, m);
    if (author.empty())
        author = m.peer;
    auto posted =
        groups::run::post_message(ctx.state, group, "channel", author, m.text, group_meta(*ctx.entries, m, false));
    if (!posted)
        return posted.error().message();
    return std::nullopt;
}

// The reference parameters belong to dispatch's frame, which awaits this coroutine and so outlives
// it. A caller that started it without waiting would leave them dangling.
asio::awaitable<void> run_staff_turn(const DispatchContext& ctx, const InboundMessage& m, const Channel& channel,
                                     const std::string& name)
{
    const services::TurnServices& app = *ctx.state.services;
    auto member = app.staff().lock()->get(name);
    // dispatch has recorded the "desk of" decision by now, so a missing member adds a drop after
    // it.
    if (!member) {
        drop_event(*ctx.entries, m, fmt::format("staff '{}' not found", name));
        co_return;
    }
    // The key used when no desk is found, for instance "staff:ann:mail:42" for member ann, channel
    // mail and peer 42.
    std::string session = fmt::format("staff:{}:{}:{}", name, m.channel_id, m.peer);
    {
        // The sender's platform identities only: a display name is chosen
        // by the sender and must not open another contact's desk. The
        // binding goes to the disk beside the sessions' writes.
        stores::SessionStore::WritesBeside beside;
        // The enclosing block ends before the turn is awaited, so neither the store's lock nor
        // `beside` is held while the turn runs.
        auto store = app.sessions().lock();
        if (auto desk = store->find_desk_by_identity(m.channel_id, m.peer, m.peer_uid)) {
            (void)store->bind_key(session, *desk);  // an existing binding is kept; the desk is used either way
            session = *desk;
        }
    }
    staff::run::TurnOrigin origin{m.channel_id, channel.title, m.peer, m.peer_title};
    // The turn is awaited to its end, so dispatch does not finish before it. Only the sender label
    // "boss" makes the task text carry the manager's mark.
    auto reply = co_await staff::run::run_turn_sync(
        ctx.state, std::move(*member), m.workspace, session,
        staff_task_text(m, channel, input_rules::sender_label(*ctx.entries, m) == "boss"), origin);
    (void)reply;  // the member answers through the channel tools; its reply text has no reader here
}

}  // namespace

// The full set for workflows listening directly on a channel. feed_variables is its shorter
// counterpart, so a variable meant for both kinds of workflow has to be added in both.
Json entry_variables(const EntriesHandle& app, const InboundMessage& m)
{
    Json v = Json::object();
    v["peer"] = m.peer;
    v["peer_title"] = m.peer_title;
    v["sender_uid"] = m.sender_uid;
    v["sender_title"] = m.sender_title;
    v["sender_label"] = input_rules::sender_label(app, m);
    v["peer_kind"] = m.peer_kind;
    v["mentioned"] = m.mentioned;
    v["reply_to"] = m.reply_to;
    v["reply_to_date"] = m.reply_to_date;
    v["random_id"] = m.random_id;
    v["date_ms"] = m.date_ms;
    v["text"] = m.text;
    v["history"] = input_rules::peer_history(app, m.channel_id, m.peer, 8);
    v["channel"] = m.channel_id;
    v["workspace"] = m.workspace;
    v["platform_msg_id"] = m.platform_msg_id;
    v["message_id"] = m.message_id;
    add_attachments(v, m);
    add_merged_texts(v, m);
    return v;
}

// Starts with a line break so that it can follow the "On:" line directly, and is empty without a
// random_id, which leaves no gap. The id shown is platform_msg_id but the one to reply with is
// random_id: 57 and 991 give "Msg id: 57" and reply_to="991". The reply_date part is added only
// when date_ms is not blank.
std::string reply_hint_line(const InboundMessage& m)
{
    std::string_view random_id = unicode_trim(m.random_id);
    if (random_id.empty())
        return {};
    std::string line = fmt::format(
        "\nMsg id: {} \xE2\x80\x94 to reply quoting THIS message, send on the channel with reply_to=\"{}\"",
        one_line(unicode_trim(m.platform_msg_id)), one_line(random_id));
    if (std::string_view date = unicode_trim(m.date_ms); !date.empty())
        line += fmt::format(" reply_date=\"{}\"", one_line(date));
    return line;
}

// Builds header lines, a blank line and then the message text with its own line breaks. Peer 42
// titled Ann gives "From: 42 (display name: Ann)". Both values pass through header_value, so in
// the From line the upper-case mark comes from from_manager alone.
std::string staff_task_text(const InboundMessage& m, const Channel& channel, bool from_manager)
{
    std::string from = header_value(m.peer);
    if (!m.peer_title.empty())
        from += " (display name: " + header_value(m.peer_title) + ")";
    if (from_manager)
        from += " (THE BOSS \xE2\x80\x94 the paired manager account)";
    std::string on = fmt::format("channel \"{}\" (channel id: {})", one_line(channel.title), one_line(m.channel_id));
    return "New inbound message\nFrom: " + from + "\nOn: " + on + reply_hint_line(m) + "\n\n" + m.text + "\n\n";
}

// Context and message are taken by value, so they live in the coroutine frame and the helpers can
// hold references to them across each co_await.
asio::awaitable<void> dispatch(DispatchContext ctx, InboundMessage m)
{
    const services::TurnServices& app = *ctx.state.services;
    // Comes before the channel look-up, so neither an ignore list nor a channel's routing applies
    // to the filtered feed.
    if (is_filtered_feed(m.channel_id)) {
        deliver_filtered(ctx, m);
        co_return;
    }
    auto channel = app.connectors->channels().lock()->get(m.channel_id);
    if (!channel) {
        drop_event(*ctx.entries, m, "unknown channel");
        co_return;
    }
    // One ignored identity is enough, even when the sender's other identities are not on the list.
    for (const auto& identity : m.identity_candidates())
        if (channel->is_ignored(identity)) {
            drop_event(*ctx.entries, m, "peer is on the channel ignore list (muted while queued)");
            co_return;
        }

    const auto& routing = channel->routing;
    // Outside group mode, entry workflows come first, and one that fires ends the dispatch. A
    // channel's own workflow or staff routing is therefore a fallback, and the message is not
    // handled twice.
    if (routing.mode != "group") {
        auto fired = fire(ctx, m.channel_id, entry_variables(*ctx.entries, m));
        if (!fired.empty()) {
            // When at least one fired workflow belongs to a team, only teams are recorded:
            // workflow A with team t1 and B without one give just t1. Otherwise the workflows'
            // names go into the note and their ids into the list.
            if (auto groups = group_ids(fired); !groups.empty()) {
                input_rules::record_decision(*ctx.entries, m, "direct", "sent to team", groups);
            } else {
                std::vector<std::string> names, ids;
                for (const auto& f : fired) {
                    names.push_back(f.workflow_name);
                    ids.push_back(f.workflow_id);
                }
                input_rules::record_decision(*ctx.entries, m, "direct", "workflow " + joined(names), ids);
            }
            co_return;
        }
    }

    // Group mode without a group falls through to the drop at the end, and entry workflows have
    // not been tried for it.
    if (routing.mode == "group" && !routing.group.empty()) {
        // Must come before the post: a replayed message whose post is already in the room would
        // otherwise appear twice.
        if (posted_before(ctx, m, routing.group)) {
            input_rules::record_decision(*ctx.entries, m, "dropped", std::string(kPostedBeforeRestart),
                                         {routing.group});
            co_return;
        }
        if (auto failed = post_to_group(ctx, m, routing.group))
            drop_event(*ctx.entries, m, fmt::format("posting to team '{}' failed: {}", routing.group, *failed));
        else
            input_rules::record_decision(*ctx.entries, m, "direct", "sent to team", {routing.group});
        co_return;
    }
    if (routing.mode == "workflow" && !routing.workflow.empty() && ctx.engine) {
        // Recorded before the run, which may take long; a failed run then adds a drop to this
        // decision. The workflow gets peer and text only, not the set from entry_variables.
        input_rules::record_decision(*ctx.entries, m, "direct", "workflow " + routing.workflow, {routing.workflow});
        Json input = Json::object();
        input["peer"] = m.peer;
        input["text"] = m.text;
        auto run = co_await ctx.engine->run_triggered(m.workspace, routing.workflow, std::string(kTrigger),
                                                      std::move(input));
        if (!run)
            drop_event(*ctx.entries, m,
                       fmt::format("workflow '{}' failed: {}", routing.workflow, run.error().message()));
        co_return;
    }
    if (routing.mode == "staff") {
        const auto& peers = routing.peers.entries;
        // The first entry for the exact peer wins, otherwise default_staff applies. With 42 set to
        // ann and the default bob, peer 42 goes to ann and peer 7 to bob. A peer mapped to an
        // empty name does not get the default and ends as no match.
        auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& e) { return e.first == m.peer; });
        std::string name = it != peers.end() ? it->second : routing.default_staff;
        // The Secretary is never handed an inbound message as a desk.
        if (!name.empty() && name != "secretary") {
            input_rules::record_decision(*ctx.entries, m, "direct", "desk of " + name, {});
            co_await run_staff_turn(ctx, m, *channel, name);
            co_return;
        }
    }

    // Reached when no route took the message, including a workflow channel without an engine and
    // staff routing that names nobody or the secretary. Teams that listen only on the filtered
    // feed are named in the reason, since a filter workflow could still bring them such messages.
    auto twins = input_rules::twin_listeners(*ctx.entries, m.channel_id);
    std::string reason =
        twins.empty()
            ? "no team entry matches this input \xE2\x80\x94 set one up in Teams (direct or secretary-filtered)"
            : "teams (" + joined(twins) +
                  ") listen on the secretary-filtered feed but no filter workflow published this message \xE2\x80\x94 "
                  "add a start.channel \xE2\x86\x92 act.agent flow to vet it, or subscribe the teams direct";
    drop_event(*ctx.entries, m, reason);
    input_rules::record_decision(*ctx.entries, m, "no-match", "no team entry matches this input", {});
}

}  // namespace pelunox::inbound
