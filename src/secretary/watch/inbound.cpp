#include "secretary/watch/inbound.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "llm/messages.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/codes.hpp"

namespace pelunox::secretary {

namespace drive {

namespace {

constexpr std::string_view kEventSystem = "You are a precise event classifier. Answer with JSON only.";

constexpr std::string_view kEventInstructions =
    "You watch the web messenger {app} for the Secretary. Below are NEW text fragments that just appeared in the "
    "page DOM (chat list / messages). Each fragment is a DIFF \u2014 the text that changed \u2014 plus ENRICHED "
    "context harvested in code from the changed node's parent row: SENDER PHONE, SENDER USERNAME, SENDER ID (a "
    "stable platform-controlled id), an OWN flag when the fragment provably sits inside the Secretary's OWN outgoing "
    "message, and PARENT ROW (the chat-row text the diff sits in). A diff of kind \"badge\" is only a counter (e.g. "
    "an unread count); its real signal is the parent row's identity and text.\n"
    "\n"
    "Decide whether any fragment is a NEW INCOMING message from someone (the boss or a client). Ignore ads, timers, "
    "statuses, and fragments that are only numbers or times. Fragments flagged OWN MESSAGE are the Secretary's own "
    "sends \u2014 they are NEVER incoming, no matter how their text reads.\n"
    "\n"
    "When a fragment is incoming:\n"
    "- \"peer\": a STABLE identity from the enriched context ONLY \u2014 the SENDER PHONE when present (write it as "
    "+989XXXXXXXXX, 09XXXXXXXX or 9XXXXXXXX), otherwise the SENDER USERNAME, otherwise the SENDER ID. NEVER use the "
    "sender's display name as the peer: names are free-text anyone can set to anything. Never invent a peer that is "
    "not in the context; when none of the three exists, return peer as \"\".\n"
    "- \"text\": the ACTUAL message text \u2014 from the PARENT ROW, or from the diff itself when the diff is the "
    "message. Never use a badge counter as the message text.\n"
    "- \"name\": the sender's DISPLAY NAME exactly as the app shows it (the contact row title in the PARENT ROW "
    "context) \u2014 empty when it cannot be seen.\n"
    "\n"
    "Respond with JSON only:\n"
    "{\"incoming\": true, \"peer\": \"<sender phone/username/id>\", \"text\": \"<exact message text>\", \"name\": "
    "\"<display name>\"}\n"
    "or {\"incoming\": false}.\n"
    "\n"
    "Fragments:\n"
    "{fragments}";

void replace_once(std::string& text, std::string_view name, std::string_view value)
{
    if (auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), value);
}

// The answer without the code fence a model may put around its JSON.
std::string_view strip_fence(std::string_view answer)
{
    answer = unicode_trim(answer);
    if (answer.starts_with("```json"))
        answer.remove_prefix(7);
    else if (answer.starts_with("```"))
        answer.remove_prefix(3);
    if (answer.ends_with("```"))
        answer.remove_suffix(3);
    return unicode_trim(answer);
}

Result<std::string> required_text(const Json& doc, const char* key)
{
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return fail(fmt::format("the verdict has no text \"{}\"", key));
    return it->get<std::string>();
}

}  // namespace

std::string event_prompt(std::string_view app_id, const std::vector<DiffFragment>& fragments)
{
    std::string renders;
    for (const DiffFragment& f : fragments) {
        if (!renders.empty())
            renders += "\n---\n";
        renders += f.render();
    }
    // The app id goes in first: a fragment's text may itself hold "{app}".
    std::string prompt(kEventInstructions);
    replace_once(prompt, "{app}", app_id);
    replace_once(prompt, "{fragments}", renders);
    return prompt;
}

Result<EventVerdict> parse_event_verdict(std::string_view answer)
{
    Json doc = TRY(parse_json(strip_fence(answer)));
    if (!doc.is_object())
        return fail("the verdict is not an object");
    auto incoming = doc.find("incoming");
    if (incoming == doc.end() || !incoming->is_boolean())
        return fail("the verdict has no flag \"incoming\"");
    EventVerdict verdict;
    verdict.incoming = incoming->get<bool>();
    verdict.peer = TRY(required_text(doc, "peer"));
    verdict.text = TRY(required_text(doc, "text"));
    verdict.name = TRY(required_text(doc, "name"));
    return verdict;
}

std::string verdict_title(std::string_view name, std::string_view peer)
{
    if (auto trimmed = unicode_trim(name); !trimmed.empty())
        return std::string(trimmed);
    if (peer_is_phoneish(peer) || peer.starts_with('@'))
        return {};
    return std::string(peer);
}

boost::asio::awaitable<Result<EventVerdict>> llm_interpret_events(SecretaryHandle state, std::string_view app_id,
                                                                  const std::vector<DiffFragment>& fragments)
{
    std::vector<llm::ChatRequestMessage> messages{
        llm::ChatRequestMessage::simple("system", std::string(kEventSystem)),
        llm::ChatRequestMessage::simple("user", event_prompt(app_id, fragments)),
    };
    auto answer = co_await generate_selected(state, std::move(messages));
    if (!answer)
        co_return tl::unexpected(answer.error());
    co_return parse_event_verdict(*answer);
}

}  // namespace drive

namespace daemon {

namespace inbound_detail {

// What one cycle found on top of the watcher's own state.
struct Cycle {
    std::vector<drive::DiffFragment> fragments;
    std::string live_pairing_code;
    bool model_event = false;
};

}  // namespace inbound_detail

namespace {

using connectors::InboundMessage;
using inbound_detail::Cycle;
using drive::DiffFragment;

std::string text_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return std::string(unicode_trim(it->get_ref<const std::string&>()));
}

bool flag_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

DiffFragment fragment_of(const Json& event)
{
    DiffFragment f;
    f.text = text_member(event, "d");
    f.phone = text_member(event, "p");
    f.username = text_member(event, "u");
    f.sender_id = text_member(event, "i");
    f.parent_row = text_member(event, "r");
    auto kind = event.find("k");
    f.badge = kind != event.end() && kind->is_string() && kind->get_ref<const std::string&>() == "badge";
    f.own = flag_member(event, "o");
    return f;
}

// The change events of the drained list, in order: the observer of an
// authored skill pushes them one by one; an observer that batches pushes
// {x: [...]} entries.
std::vector<const Json*> change_events(const Json& drained)
{
    std::vector<const Json*> events;
    if (!drained.is_array())
        return events;
    for (const Json& item : drained) {
        if (!item.is_object())
            continue;
        auto batch = item.find("x");
        if (batch == item.end() || !batch->is_array()) {
            events.push_back(&item);
            continue;
        }
        for (const Json& event : *batch)
            if (event.is_object())
                events.push_back(&event);
    }
    return events;
}

InboundMessage base_message(const connectors::Channel& channel, std::string peer, std::string text,
                            std::string platform_msg_id, std::string title, SenderIdentities ids)
{
    InboundMessage m;
    m.channel_id = channel.id;
    m.workspace = channel.workspace;
    m.peer = std::move(peer);
    m.text = std::move(text);
    m.platform_msg_id = std::move(platform_msg_id);
    m.peer_title = std::move(title);
    m.peer_uid = std::move(ids.primary);
    m.peer_aliases = std::move(ids.others);
    return m;
}

bool holds(const std::vector<std::int64_t>& marks, std::int64_t mark)
{
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

std::uint64_t unix_now()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A message that carries the live pairing code is marked by the code, from
// whichever source it comes, so the code is published once.
std::int64_t mark_for(const Cycle& cycle, std::string_view conversation, std::string_view time,
                      std::string_view text)
{
    if (!cycle.live_pairing_code.empty() && pairing::text_carries_code(text, cycle.live_pairing_code))
        return message_mark(cycle.live_pairing_code);
    return publish_mark(conversation, time, text);
}

void publish(const SecretaryHandle& state, InboundMessage message)
{
    // A bus without receivers drops the message; the watcher never waits.
    (void)state.connectors->publish_inbound(std::move(message));
}

void record_mark(WatcherState& watcher, std::int64_t mark)
{
    watcher.marks.push_back(mark);
    watcher.marks_dirty = true;
}

// The one sender id the fragments name, or empty when they name none or
// several.
std::string single_sender_id(const std::vector<DiffFragment>& fragments)
{
    std::set<std::string> ids;
    for (const DiffFragment& f : fragments)
        if (auto id = unicode_trim(f.sender_id); !id.empty())
            ids.insert(std::string(id));
    return ids.size() == 1 ? *ids.begin() : std::string();
}

void publish_pairing_code(const SecretaryHandle& state, const connectors::Channel& channel, WatcherState& watcher,
                          const Cycle& cycle)
{
    const std::string& code = cycle.live_pairing_code;
    auto carrier = std::find_if(cycle.fragments.begin(), cycle.fragments.end(), [&](const DiffFragment& f) {
        return pairing::text_carries_code(f.text, code) || pairing::text_carries_code(f.parent_row, code);
    });
    if (carrier == cycle.fragments.end())
        return;
    auto peer = carrier->identity();
    if (!peer)
        return;
    const std::int64_t mark = message_mark(code);
    if (holds(watcher.marks, mark))
        return;
    record_mark(watcher, mark);
    publish(state, pairing_message(channel, watcher.app_id, *carrier, *peer, code));
}

// The time of a conversation's last message as a model verdict leaves it:
// no app shows this as a time.
constexpr std::string_view kModelLinkTime = "(model verdict)";

// A model message is tied to its conversation in `last_rows`: the inbox
// shows the same text as that conversation's last message in a later cycle
// (the model's message has no time to mark it by), and must not publish it
// again. The link survives a restart with the rest of `last_rows`.
void link_model_message(WatcherState& watcher, const std::string& conversation, const std::string& text)
{
    watcher.last_rows[conversation] = {text, std::string(kModelLinkTime)};
}

// Whether an inbox row's last message is one a model verdict published
// (its link, see above): the row's own conversation first, then a link the
// fragments could only key by the sender's phone or username. The link is
// used up.
bool take_model_link(WatcherState& watcher, const std::string& row_id, const std::string& last)
{
    auto is_link = [&](const auto& entry) {
        return entry.second.second == kModelLinkTime && entry.second.first == last;
    };
    if (auto own = watcher.last_rows.find(row_id); own != watcher.last_rows.end() && is_link(*own))
        return true;
    auto other = std::find_if(watcher.last_rows.begin(), watcher.last_rows.end(), is_link);
    if (other == watcher.last_rows.end())
        return false;
    watcher.last_rows.erase(other);
    return true;
}

boost::asio::awaitable<void> read_model_verdict(SecretaryHandle state, const connectors::Channel& channel,
                                                WatcherState& watcher, Cycle& cycle)
{
    cycle.model_event = false;
    if (cycle.fragments.empty())
        co_return;
    auto verdict = co_await drive::llm_interpret_events(state, watcher.app_id, cycle.fragments);
    if (!verdict || !verdict->incoming || unicode_trim(verdict->text).empty())
        co_return;
    // Only the page's platform data names a sender. A message without one is
    // left to the inbox scan: published under a shared peer, the messages of
    // every unknown sender would be joined into one conversation.
    const std::string peer = drive::verified_peer(cycle.fragments, verdict->peer);
    if (peer.empty())
        co_return;
    const std::string title = drive::verdict_title(verdict->name, peer);
    const std::string& text = verdict->text;
    const std::string row_id = single_sender_id(cycle.fragments);
    const std::string conversation = row_id.empty() ? peer : row_id;
    const std::int64_t mark = mark_for(cycle, conversation, "", text);
    if (holds(watcher.marks, mark)) {
        cycle.model_event = true;
        co_return;
    }
    if (watcher.navigated_this_cycle || matches_known_last(text, watcher.last_rows))
        co_return;
    record_mark(watcher, mark);
    link_model_message(watcher, conversation, text);
    publish(state, model_message(channel, watcher.app_id, row_id, peer, title, text, mark));
    cycle.model_event = true;
}

struct InboxRow {
    std::string row_id;
    std::string last;
    std::string ts;
    bool own = false;
    std::string name;
};

InboxRow inbox_row_of(const Json& row)
{
    static const Json empty = Json::object();
    const Json& r = row.is_object() ? row : empty;
    InboxRow out;
    auto id = r.find("id");
    auto rid = r.find("rid");
    out.row_id = rid != r.end() && rid->is_string() ? std::string(unicode_trim(rid->get_ref<const std::string&>())) : "";
    if (out.row_id.empty() && id != r.end() && id->is_string())
        out.row_id = id->get<std::string>();
    auto last = r.find("last");
    out.last = last != r.end() && last->is_string() ? last->get<std::string>() : "";
    auto ts = r.find("ts");
    out.ts = ts != r.end() && ts->is_string() ? ts->get<std::string>() : "";
    out.own = flag_member(r, "own");
    out.name = text_member(r, "name");
    return out;
}

boost::asio::awaitable<void> scan_inbox(SharedSecretary state, std::shared_ptr<CdpBackend> browser, const WebApp& app,
                                        const std::optional<skills::Skill>& skill, const connectors::Channel& channel,
                                        WatcherState& watcher, const Cycle& cycle)
{
    if (!skill)
        co_return;
    auto path = adapter::inbox_adapter_rel(*skill);
    if (!path)
        co_return;
    auto listed = co_await adapter::run_extract(browser, *skill, *path);
    if (!listed) {
        log::linef("secretary", "{} inbox adapter failed ({})", watcher.app_id, listed.error().message());
        co_return;
    }
    auto rows = listed->find("rows");
    if (!listed->is_object() || rows == listed->end() || !rows->is_array())
        co_return;
    const std::string self_peer(unicode_trim(app.self_peer));
    // The first listing of a newly connected app shows its history: the
    // conversations are recorded as seen, not published. A listing without
    // any conversation (a page still loading, say) leaves that to the next.
    const bool first_listing =
        watcher.inbox_unseen && std::any_of(rows->begin(), rows->end(), [](const Json& item) {
            return !inbox_row_of(item).row_id.empty();
        });
    std::size_t taken_as_seen = 0;
    for (const Json& item : *rows) {
        InboxRow row = inbox_row_of(item);
        const bool carries =
            !cycle.live_pairing_code.empty() && pairing::text_carries_code(row.last, cycle.live_pairing_code);
        if (row.row_id.empty() || row.last.empty() || (row.own && !carries))
            continue;
        if (!self_peer.empty() && row.row_id == self_peer)
            continue;
        auto known = watcher.last_rows.find(row.row_id);
        if (known != watcher.last_rows.end() && known->second == std::pair(row.last, row.ts))
            continue;
        const bool published_by_model = take_model_link(watcher, row.row_id, row.last);
        watcher.last_rows[row.row_id] = {row.last, row.ts};
        if (published_by_model)
            continue;
        // A code of a pairing in progress is news whenever it shows.
        if (first_listing && !carries) {
            ++taken_as_seen;
            continue;
        }
        const std::int64_t mark = mark_for(cycle, row.row_id, row.ts, row.last);
        if (holds(watcher.marks, mark))
            continue;
        record_mark(watcher, mark);
        publish(*state, inbox_message(channel, watcher.app_id, row.row_id, row.last, row.name, mark));
    }
    if (watcher.inbox_unseen && !first_listing && ++watcher.empty_listings >= kEmptyListings)
        watcher.inbox_unseen = false;
    if (first_listing) {
        watcher.inbox_unseen = false;
        // Written with this cycle, so that a restart publishes what comes
        // after the listing rather than taking a new one.
        watcher.marks_dirty = true;
        log::linef("secretary", "{} connected with {} conversation(s) in its inbox, taken as seen", watcher.app_id,
                   taken_as_seen);
    }
}

}  // namespace

std::vector<DiffFragment> fragments_from_events(const Json& drained, std::string_view self_peer)
{
    self_peer = unicode_trim(self_peer);
    std::vector<DiffFragment> fragments;
    std::string last_render;
    for (const Json* event : change_events(drained)) {
        DiffFragment f = fragment_of(*event);
        if (f.own || (!self_peer.empty() && f.sender_id == self_peer) || !f.is_useful())
            continue;
        std::string render = f.render();
        if (!fragments.empty() && render == last_render)
            continue;
        last_render = std::move(render);
        fragments.push_back(std::move(f));
    }
    return fragments;
}

std::int64_t publish_mark(std::string_view conversation, std::string_view time, std::string_view text)
{
    // Unit separators keep ("a", "bc") apart from ("ab", "c").
    std::string keyed;
    keyed.reserve(conversation.size() + time.size() + text.size() + 2);
    keyed.append(conversation).append(1, '\x1f').append(time).append(1, '\x1f').append(text);
    return message_mark(keyed);
}

InboundMessage pairing_message(const connectors::Channel& channel, std::string_view app_id,
                               const DiffFragment& carrier, std::string_view peer, std::string_view code)
{
    return base_message(channel, std::string(peer), std::string(code),
                        fmt::format("webapp:{}:pair:{}", app_id, message_mark(code)), {},
                        sender_identities(carrier.sender_id, peer, ""));
}

InboundMessage model_message(const connectors::Channel& channel, std::string_view app_id, std::string_view row_id,
                             std::string_view peer, std::string_view title, std::string_view text, std::int64_t mark)
{
    return base_message(channel, std::string(peer), std::string(text), fmt::format("webapp:{}:llm:{}", app_id, mark),
                        std::string(title), sender_identities(row_id, peer, title));
}

InboundMessage inbox_message(const connectors::Channel& channel, std::string_view app_id, std::string_view row_id,
                             std::string_view last, std::string_view name, std::int64_t mark)
{
    return base_message(channel, std::string(row_id), std::string(last),
                        fmt::format("webapp:{}:{}:{}", app_id, row_id, mark), std::string(name),
                        sender_identities(row_id, row_id, name));
}

boost::asio::awaitable<void> detect_inbound(SharedSecretary state, std::shared_ptr<CdpBackend> browser,
                                            const WebApp& app, const std::optional<skills::Skill>& skill,
                                            const connectors::Channel& channel, WatcherState& watcher)
{
    Cycle cycle;

    // The observer guards itself against a second installation in the same
    // page; installing it every cycle brings it back after a navigation.
    if (skill) {
        if (auto install = adapter::observer_install_js(*skill))
            (void)co_await browser->eval_raw(*install);  // a failed install shows as no events
    }
    auto drained = co_await cdp_login::eval_json(browser, std::string(kDrainScript));
    if (drained)
        cycle.fragments = fragments_from_events(*drained, app.self_peer);

    auto current = secretary::manager_of(*state)->webapp_for(watcher.company, watcher.app_id);
    if (current && !current->pairing_code.empty() && unix_now() < current->pairing_expires)
        cycle.live_pairing_code = current->pairing_code;
    if (!cycle.live_pairing_code.empty())
        publish_pairing_code(*state, channel, watcher, cycle);

    // Until a newly connected app's inbox is first listed, the page's
    // changes are mostly its chat list being drawn: the listing alone says
    // what is already there, and the model reads only what changes after.
    if (watcher.inbox_unseen && skill && adapter::inbox_adapter_rel(*skill)) {
        co_await scan_inbox(state, browser, app, skill, channel, watcher, cycle);
        co_return;
    }

    co_await read_model_verdict(*state, channel, watcher, cycle);

    if (cycle.model_event && cycle.live_pairing_code.empty())
        co_return;
    co_await scan_inbox(state, browser, app, skill, channel, watcher, cycle);
}

}  // namespace daemon

}  // namespace pelunox::secretary
